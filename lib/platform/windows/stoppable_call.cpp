#include "platform/windows/stoppable_call.hpp"

#include <cstdint>
#include <vector>

#include "platform/stop_hook.hpp"

namespace arcpatch::platform::windows {
namespace {

// While a flag is set, the marked call under way is looked at this often. One found at two looks
// in a row has waited at least this long, where a read that does not wait takes microseconds: it
// is cancelled.
constexpr DWORD CANCEL_INTERVAL_MS = 20;

// A thread that has made a marked call, and the call it is in, if any: guarded by the lock, so
// that a cancel never reaches a call begun after the marked one ended.
struct marking_thread {
  HANDLE handle = nullptr;
  std::uint64_t calls_begun = 0;
  const volatile int* flag = nullptr;
  // As the cancelling thread saw them at its last look.
  std::uint64_t seen = 0;
  bool seen_in_call = false;

  bool in_call() const { return flag != nullptr; }
};

SRWLOCK call_lock = SRWLOCK_INIT;
// Every thread that has made a marked call: each stays listed, with its handle, to the end of the
// process, which keeps the list as short as the threads that read replacements. The list is never
// destroyed: the cancelling thread still walks it while exit runs the destructors of statics.
std::vector<marking_thread*>& threads = *new std::vector<marking_thread*>;
bool cancelling = false;

DWORD WINAPI cancel_waiting_calls(void*) {
  for (;;) {
    ::AcquireSRWLockExclusive(&call_lock);
    for (marking_thread* thread : threads) {
      if (thread->in_call() && *thread->flag > 0 && thread->seen_in_call &&
          thread->calls_begun == thread->seen) {
        ::CancelSynchronousIo(thread->handle);
      }
      thread->seen = thread->calls_begun;
      thread->seen_in_call = thread->in_call();
    }
    ::ReleaseSRWLockExclusive(&call_lock);
    ::Sleep(CANCEL_INTERVAL_MS);
  }
}

// The calling thread's entry, listed at its first marked call. Called with the lock held.
marking_thread* this_thread() {
  thread_local marking_thread* mine = nullptr;
  if (mine != nullptr) return mine;
  HANDLE handle = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                         &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  auto* listed = new marking_thread;
  listed->handle = handle;
  threads.push_back(listed);
  mine = listed;
  return mine;
}

}  // namespace

// The cancelling thread starts at the first marked call, and runs to the end of the process.
stoppable_call::stoppable_call(bool stoppable) : marked_(false) {
  const volatile int* flag = stoppable ? stop_flag() : nullptr;
  if (flag == nullptr) return;
  ::AcquireSRWLockExclusive(&call_lock);
  marking_thread* thread = this_thread();
  if (thread != nullptr) {
    ++thread->calls_begun;
    thread->flag = flag;
    marked_ = true;
    if (!cancelling) {
      // The thread runs in this module's code to the end of the process: a host that loaded
      // the library must not be able to unload that code under it, so the module stays.
      HMODULE self = nullptr;
      ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&cancel_waiting_calls), &self);
      HANDLE cancelling_thread =
          ::CreateThread(nullptr, 0, cancel_waiting_calls, nullptr, 0, nullptr);
      cancelling = cancelling_thread != nullptr;
      if (cancelling) ::CloseHandle(cancelling_thread);
    }
  }
  ::ReleaseSRWLockExclusive(&call_lock);
}

stoppable_call::~stoppable_call() {
  if (!marked_) return;
  ::AcquireSRWLockExclusive(&call_lock);
  this_thread()->flag = nullptr;
  ::ReleaseSRWLockExclusive(&call_lock);
}

}  // namespace arcpatch::platform::windows
