// Runs a fuzz target without libFuzzer: every seed as it is, then fixed
// mutations of each (every truncation up to a bound, single bit flips near
// both ends, and words overwritten from a fixed-seed generator). Each input
// is copied into a buffer of exactly its size, so that ASan sees a read past
// its end. Same seeds and counts, same inputs, every run.
//
//   fuzz_<name> [-runs=N] [-max_len=N] PATH...   PATH: a file or a folder of files
//
// With one or more files and no -runs, it only replays them (a crash input).
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define KN_HAVE_DEATH_CALLBACK 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

constexpr size_t kTruncateEvery = 1024;  // every length up to here, then the last ones
constexpr size_t kTruncateTail = 64;
constexpr size_t kFlipHead = 256;  // bytes whose bits are flipped one at a time
constexpr size_t kFlipTail = 32;

// The input that is running, for the report when a sanitizer stops us.
const std::vector<uint8_t>* g_current = nullptr;
std::string g_what;

// Called when a sanitizer stops the run (its death callback) or on abort (a
// failed check, or UBSan with abort_on_error=1): only async-signal-safe calls.
void save_current() {
  static volatile sig_atomic_t saved = 0;
  if (!g_current || saved) return;
  saved = 1;
  const char name[] = "crash-replay-input";
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const uint8_t* p = g_current->data();
    size_t left = g_current->size();
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(fd);
  }
  auto say = [](const char* t, size_t n) {
    ssize_t r = write(2, t, n);
    (void)r;
  };
  const char head[] = "replay: failing input (";
  const char tail[] = ") written to crash-replay-input\n";
  say(head, sizeof head - 1);
  say(g_what.data(), g_what.size());
  say(tail, sizeof tail - 1);
}

void on_abort(int sig) {
  save_current();
  signal(sig, SIG_DFL);
  raise(sig);
}

uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t next_random() {  // splitmix64
  uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

size_t g_runs = 0;

void run(const std::vector<uint8_t>& input, const std::string& what) {
  // A fresh exact-size copy: the target may not read a byte further.
  g_current = &input;
  g_what = what;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  std::free(copy);
  g_current = nullptr;
  ++g_runs;
}

uint32_t interesting_word(size_t size) {
  static const uint32_t kWords[] = {0,          1,          2,          3,          4,
                                    0x7F,       0x80,       0xFF,       0x100,      0xFFFF,
                                    0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                    0xFFFFFFF0, 0x40000000, 8192,       8193,       0x1000000};
  uint64_t r = next_random();
  switch (r % 4) {
    case 0: return kWords[(r >> 8) % (sizeof kWords / sizeof kWords[0])];
    case 1: return static_cast<uint32_t>(size + ((r >> 8) % 9) - 4);  // near the input's size
    case 2: return static_cast<uint32_t>((r >> 8) % 512);
    default: return static_cast<uint32_t>(r >> 16);
  }
}

void mutate_and_run(const std::vector<uint8_t>& seed, const std::string& name, size_t words, size_t max_len) {
  run(seed, name);
  size_t n = seed.size();
  for (size_t len = 0; len < n; ++len) {
    if (len > kTruncateEvery && len + kTruncateTail < n) {
      len = n - kTruncateTail - 1;
      continue;
    }
    run(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<ptrdiff_t>(len)),
        name + " cut at " + std::to_string(len));
  }
  auto flip = [&](size_t at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> m(seed);
      m[at] ^= static_cast<uint8_t>(1u << bit);
      run(m, name + " bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
  };
  for (size_t at = 0; at < n && at < kFlipHead; ++at) flip(at);
  for (size_t at = n > kFlipTail ? n - kFlipTail : 0; at < n; ++at)
    if (at >= kFlipHead) flip(at);
  for (size_t i = 0; i < words; ++i) {
    std::vector<uint8_t> m(seed);
    uint64_t r = next_random();
    if (r % 8 == 0 && !m.empty()) m.resize((r >> 3) % m.size());  // some cut as well
    if (m.size() > max_len) m.resize(max_len);
    int count = 1 + static_cast<int>((r >> 40) % 3);
    for (int k = 0; k < count && m.size() >= 4; ++k) {
      size_t at = next_random() % (m.size() - 3);
      if (next_random() % 2) at &= ~size_t{3};  // fields sit mostly on 4-byte bounds
      uint32_t v = interesting_word(m.size());
      if (next_random() % 4 == 0) {
        m[at] = static_cast<uint8_t>(v);  // a single byte
      } else {
        for (int b = 0; b < 4; ++b) m[at + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
    run(m, name + " random words #" + std::to_string(i));
  }
}

bool read_file(const fs::path& p, std::vector<uint8_t>& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
#ifdef KN_HAVE_DEATH_CALLBACK
  __sanitizer_set_death_callback(save_current);
#endif
  std::signal(SIGABRT, on_abort);
  long runs = -1;
  size_t max_len = 1u << 20;
  std::vector<fs::path> seeds;
  bool only_files = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = std::strtol(a.c_str() + 6, nullptr, 10);
    } else if (a.rfind("-max_len=", 0) == 0) {
      max_len = std::strtoul(a.c_str() + 9, nullptr, 10);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "replay: unknown option %s (libFuzzer options need a clang build)\n", a.c_str());
      return 2;
    } else {
      std::error_code ec;
      if (fs::is_directory(a, ec)) {
        only_files = false;
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(a))
          if (e.is_regular_file() && e.path().filename().string()[0] != '.') found.push_back(e.path());
        std::sort(found.begin(), found.end());  // the order is part of "the same every run"
        seeds.insert(seeds.end(), found.begin(), found.end());
      } else if (fs::is_regular_file(a, ec)) {
        seeds.push_back(a);
      } else {
        std::fprintf(stderr, "replay: no such file or folder: %s\n", a.c_str());
        return 2;
      }
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "usage: %s [-runs=N] [-max_len=N] SEED_FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (only_files && runs < 0) {
    for (const auto& p : seeds) {
      if (!read_file(p, bytes))
        return std::fprintf(stderr, "replay: cannot read %s\n", p.string().c_str()), 2;
      run(bytes, p.string());
    }
  } else {
    size_t words = runs < 0 ? 0 : static_cast<size_t>(runs);
    for (size_t i = 0; i < seeds.size(); ++i) {
      if (!read_file(seeds[i], bytes))
        return std::fprintf(stderr, "replay: cannot read %s\n", seeds[i].string().c_str()), 2;
      if (bytes.size() > max_len) bytes.resize(max_len);
      // The random words are shared out over the seeds.
      size_t share = words / seeds.size() + (i < words % seeds.size() ? 1 : 0);
      mutate_and_run(bytes, seeds[i].filename().string(), share, max_len);
    }
  }
  std::printf("replay: %zu inputs from %zu seeds, no fault\n", g_runs, seeds.size());
  return 0;
}
