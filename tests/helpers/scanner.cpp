// Behaves as an antivirus scanner, a search indexer or a sync client does: it watches a folder
// tree and opens each file that appears in it (created, or moved in under its name), for reading
// and without delete sharing, for 50 to 300 ms, so that a rename or a deletion of that file fails
// meanwhile. Like a scanner's queue, it picks each file up at a random moment within DELAY_MS of
// its appearance (with SEED, the same moments each time); the files there when it starts count as
// appearing then.
//   scanner FOLDER DELAY_MS SEED READY COUNT [LOOK_MS]
// It looks at the tree every LOOK_MS (500 when not given; a short one catches files that a
// program renames or deletes soon after it writes them). Once it watches, READY is created; when
// READY is deleted (or after two minutes) it lets go of everything, writes into COUNT how many
// files it held, and exits.
// Exit status: 0 told to stop, 2 bad arguments, 3 FOLDER cannot be watched, 4 READY or COUNT
// cannot be made, 5 never told within two minutes; the reason of 3 and 4 goes to standard error.
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "handle.h"

namespace {

struct Pending {
  ULONGLONG due;  // when it is opened
  DWORD hold_ms;
  std::wstring path;
  bool operator>(const Pending& other) const { return due > other.due; }
};

struct Held {
  ULONGLONG until;
  platform::UniqueFile file;
};

// Shared with the watcher thread, which is never joined: never destroyed, so that the process
// can end while the watcher waits for the next change.
struct Queue {
  std::mutex lock;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
};
Queue& queue = *new Queue;
std::atomic<bool> watching{false};

// The files below `folder`, by full path.
void listFiles(const std::wstring& folder, std::unordered_set<std::wstring>& files) {
  WIN32_FIND_DATAW found{};
  const platform::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) listFiles(path, files);
    } else {
      files.insert(path);
    }
  } while (FindNextFileW(find.get(), &found));
}

// Looks at the tree every `look_ms` (half a second is often enough for a queue that picks files
// up within seconds, and seldom enough to leave the machine to the run) and queues each file that
// was not there the time before, and at the start every file there, as a scanner that has just
// started does. (Wine does not report changes below a watched folder's first level, so the tree
// is listed.)
void watch(const std::wstring& root, DWORD delay_ms, unsigned seed, DWORD look_ms) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<DWORD> delay(0, delay_ms);
  std::uniform_int_distribution<DWORD> hold(50, 300);
  std::unordered_set<std::wstring> before;
  for (;; Sleep(look_ms)) {
    std::unordered_set<std::wstring> now;
    listFiles(root, now);
    const ULONGLONG tick = GetTickCount64();
    const std::lock_guard<std::mutex> guard(queue.lock);
    for (const std::wstring& path : now) {
      if (!before.contains(path)) queue.pending.push({tick + delay(random), hold(random), path});
    }
    before = std::move(now);
    watching.store(true);
  }
}

int failure(int status, const wchar_t* what, const wchar_t* path, DWORD error) {
  std::fwprintf(stderr, L"scanner: cannot %ls %ls: error %lu\n", what, path, error);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6 && argc != 7) return 2;
  const std::wstring root = argv[1];
  const DWORD delay_ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const unsigned seed = static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10));
  const wchar_t* ready = argv[4];
  const wchar_t* count_path = argv[5];
  const DWORD look_ms = argc == 7 ? static_cast<DWORD>(std::wcstoul(argv[6], nullptr, 10)) : 500;

  if (!(GetFileAttributesW(root.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD error = GetLastError();
    return failure(3, L"watch", root.c_str(), error);
  }
  std::thread watcher(watch, root, delay_ms, seed, look_ms);
  watcher.detach();  // it ends with the process
  while (!watching.load()) Sleep(10);
  {
    const platform::UniqueFile made(CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!made) {
      const DWORD error = GetLastError();
      return failure(4, L"create", ready, error);
    }
  }

  std::deque<Held> held;
  unsigned long held_count = 0;
  int status = 5;
  const ULONGLONG end = GetTickCount64() + 120'000;
  while (GetTickCount64() < end) {
    if (GetFileAttributesW(ready) == INVALID_FILE_ATTRIBUTES) {
      status = 0;
      break;
    }
    const ULONGLONG now = GetTickCount64();
    for (;;) {
      Pending next;
      {
        const std::lock_guard<std::mutex> guard(queue.lock);
        if (queue.pending.empty() || queue.pending.top().due > now) break;
        next = queue.pending.top();
        queue.pending.pop();
      }
      // Read access, read and write sharing, no delete sharing: what a scanner asks for.
      platform::UniqueFile file(CreateFileW(next.path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      // Gone already, a folder, or held in a way that excludes reading: passed over.
      if (!file) continue;
      ++held_count;
      held.push_back({now + next.hold_ms, std::move(file)});
    }
    std::erase_if(held, [now](const Held& h) { return h.until <= now; });
    Sleep(2);
  }
  held.clear();

  const platform::UniqueFile count(CreateFileW(count_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!count) {
    const DWORD error = GetLastError();
    return failure(4, L"create", count_path, error);
  }
  const std::string text = std::to_string(held_count);
  DWORD written = 0;
  WriteFile(count.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return status;
}
