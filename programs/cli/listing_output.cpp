/*
 * Builds the text of a listing in memory, event by event, and hands it out whole through text().
 * An archive's or a patch's own event comes first and writes the head; the entry events then add a
 * line each. The archive's summary is ready from its first event, while the patch's is made in
 * text() from the entries counted on the way.
 */
#include "cli/listing_output.hpp"

#include <cinttypes>
#include <cstdio>

namespace arcpatch {
namespace {

std::string counted(std::int64_t count, const char* one, const char* many) {
  // Only 1 takes the singular: 0 gives "0 entries", 1 gives "1 entry".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string fingerprint_hex(std::uint64_t fingerprint) {
  // Sixteen hex digits and the closing null; short values are padded with zeros, so 255 ends in
  // "00ff".
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
  return text;
}

}  // namespace

void listing_report::told(const arcpatch_event& event) {
  switch (event.kind) {
    case ARCPATCH_EVENT_ARCHIVE_LISTED:
      return archive_listed(event);
    case ARCPATCH_EVENT_LISTED_ENTRY:
      return listed_entry(event);
    case ARCPATCH_EVENT_PATCH_LISTED:
      return patch_listed(event);
    case ARCPATCH_EVENT_PATCH_ENTRY:
      return patch_entry(event);
    case ARCPATCH_EVENT_PATCH_RELEASE:
      return patch_release(event);
    default:
      return;
  }
}

// Writes the column heading once, whoever asks first: the first entry, or text() for a patch that
// has no entries.
void listing_report::head_entries() {
  if (entries_headed_) return;
  text_ += "index    old size      new size  placement  coded size\n";
  entries_headed_ = true;
}

// To be called after the last event, since a patch's summary counts the entries seen so far.
const std::string& listing_report::text() {
  if (of_patch_) {
    head_entries();
    summary_ = std::to_string(patch_entries_) + (patch_entries_ == 1 ? " entry, " : " entries, ") +
               std::to_string(patch_length_) + " bytes\n";
  }
  text_ += summary_;
  summary_.clear();
  return text_;
}

// A line is at most about 60 bytes; 11 columns hold any 32-bit number with its sign.
void listing_report::archive_listed(const arcpatch_event& whole) {
  // Room for the entries plus the heading and the summary: 10 entries reserve 64 * 12 = 768 bytes.
  // A negative count is taken as 0, because the cast would turn it into a huge size.
  text_.reserve(64 * (static_cast<std::size_t>(whole.count > 0 ? whole.count : 0) + 2));
  text_ += "index      offset        size      opaque  problem\n";
  summary_ = counted(whole.count, "entry", "entries") + ", " +
             counted(whole.size_bytes, "byte", "bytes") + ", " +
             counted(whole.bytes, "byte", "bytes") + " that no entry points to\n";
}

void listing_report::listed_entry(const arcpatch_event& entry) {
  // Even with an 11-character index the line takes 11 + 1 + 11 + 1 + 11 + 2 + 10 = 47 characters.
  // The problem's text has no such bound and is therefore appended to the string instead.
  char line[64];
  std::snprintf(line, sizeof line, "%5d %11d %11d  0x%08x", static_cast<int>(entry.entry),
                static_cast<int>(entry.offset), static_cast<int>(entry.size_bytes),
                static_cast<unsigned>(entry.opaque));
  text_ += line;
  if (entry.problem != ARCPATCH_RECORD_SOUND) {
    text_ += "  ";
    text_ += entry.text;
  }
  text_ += '\n';
}

void listing_report::patch_listed(const arcpatch_event& whole) {
  of_patch_ = true;
  patch_length_ = whole.size_bytes;
  // This assigns where the other events append, so it has to come before the release and entry
  // lines or they would be lost.
  text_ = std::string("patch for ") + whole.name + " (" + std::to_string(whole.count) +
          " entries, fingerprint " + fingerprint_hex(whole.fingerprint) + "), made by arcpatch " +
          whole.made_by + "\n";
  if (whole.text != nullptr && whole.text[0] != '\0')
    text_ += std::string("description: ") + whole.text + "\n";
  text_ += (whole.flags & ARCPATCH_PATCH_CARRIES_NO_OVERWRITTEN_DATA) == 0
               ? "revertible: anywhere\n"
               : "revertible: only where it was applied (it leaves out the old data its movies "
                 "overwrite)\n";
  if ((whole.flags & ARCPATCH_PATCH_WITH_MANIFEST) != 0) {
    text_ += "manifest: of the archive it was made from, for --verify\n";
  }
}

// The releases come before the entries' heading, which patch_listed leaves to the first entry
// or release line.
void listing_report::patch_release(const arcpatch_event& release) {
  text_ += std::string("release ") + release.name + ": fingerprint " +
           fingerprint_hex(release.fingerprint) + ", " + release.text;
  if (release.count > 0) {
    text_ += ", " + counted(release.count, "entry differs", "entries differ");
  }
  text_ += "\n";
}

void listing_report::patch_entry(const arcpatch_event& entry) {
  head_entries();
  ++patch_entries_;
  const char* placement = (entry.flags & ARCPATCH_ENTRY_IN_PLACE) != 0 ? "in place" : "appended";
  // At the widest, an 11-character index, three 20-character sizes, the 9-column placement and the
  // arrow's three UTF-8 bytes come to 90 bytes with the spaces and newline, which leaves room for
  // the null.
  char line[96];
  std::snprintf(line, sizeof line, "%5d %11" PRId64 " \u2192 %11" PRId64 "  %-9s %11" PRId64 "\n",
                static_cast<int>(entry.entry), entry.old_size, entry.size_bytes, placement,
                entry.coded_size);
  text_ += line;
}

}  // namespace arcpatch
