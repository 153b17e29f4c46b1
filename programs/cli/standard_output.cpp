#include "cli/standard_output.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "process/process.hpp"

namespace arcpatch {
namespace {

// What a shell pipe or a file takes in one write without the tool holding much memory for it.
constexpr std::size_t GATHERED_BYTES = std::size_t{64} << 10;

using process::standard_stream;

int first_error = 0;
std::string gathered;
bool for_document = false;
std::string document_opening;
bool opening_written = false;

std::mutex error_stream;

bool output_is_terminal() {
  static const bool terminal = process::standard_stream_is_terminal(standard_stream::output);
  return terminal;
}

void put_gathered() {
  first_error = process::write_standard_stream(standard_stream::output, gathered);
  gathered.clear();
}

}  // namespace

void write_out(const std::string& text) {
  if (first_error != 0 || for_document) return;
  gathered += text;
  if (gathered.size() >= GATHERED_BYTES || output_is_terminal()) put_gathered();
}

int flush_out() {
  if (!gathered.empty()) put_gathered();
  return first_error;
}

cli_failure output_failure(int error, const std::string& archive_name) {
  int signal = process::caught_stop_signal();
  if (error == EINTR && signal != 0) return cli_failure::interrupted(archive_name, signal);
  return cli_failure("standard output", std::string("cannot write: ") + std::strerror(error));
}

void check_output(const std::string& archive_name) {
  if (for_document && first_error == 0 && !opening_written) {
    opening_written = true;
    first_error = process::write_standard_stream(standard_stream::output, document_opening);
  }
  if (int error = flush_out()) throw output_failure(error, archive_name);
  if (for_document && process::standard_stream_reader_gone(standard_stream::output)) {
    throw output_failure(EPIPE, archive_name);
  }
}

void keep_output_for_document(const std::string& opening) {
  for_document = true;
  document_opening = opening;
}

// A document whose opening did not go out whole would only come out torn.
int write_document(const std::string& text) {
  if (first_error != 0) return first_error;
  std::size_t written = opening_written ? document_opening.size() : 0;
  return process::write_standard_stream(standard_stream::output, text.substr(written));
}

// A message that cannot be written has nowhere else to go.
int write_err(const std::string& text) {
  std::lock_guard<std::mutex> one_write_at_a_time(error_stream);
  return process::write_standard_stream(standard_stream::error, text);
}

}  // namespace arcpatch
