// The consumer (consumer.c) as a C++ program of arcpatch's users writes it, with the C++ layer
// of <arcpatch.hpp>, built as C++17: the same checks and the same lines.
#include <arcpatch.hpp>

#include <cstring>
#include <iostream>

namespace {

int list(const char* archive) {
  arcpatch::client::request request(ARCPATCH_MODE_LIST);
  request.archive(archive).on_event([](const arcpatch_event& event) {
    if (event.kind == ARCPATCH_EVENT_LISTED_ENTRY) {
      std::cout << "entry " << event.entry << ": " << event.size_bytes << " bytes at "
                << event.offset << "\n";
    }
    return 0;
  });
  const arcpatch::client::result done = request.run();
  if (const auto failure = done.failure()) {
    std::cerr << "arcpatch: " << failure->file << ": " << failure->message << "\n";
  }
  return done.status();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: consumer VERSION ARCHIVE\n";
    return 2;
  }
  if (std::strcmp(arcpatch_version(), argv[1]) != 0) {
    std::cerr << "consumer: the library is version " << arcpatch_version() << ", not " << argv[1]
              << "\n";
    return 1;
  }
  if (arcpatch_abi_version() != ARCPATCH_ABI_VERSION) {
    std::cerr << "consumer: the library has ABI " << arcpatch_abi_version() << ", the header "
              << ARCPATCH_ABI_VERSION << "\n";
    return 1;
  }
  std::cout << "arcpatch " << arcpatch_version() << ", ABI " << arcpatch_abi_version() << "\n";
  return list(argv[2]);
}
