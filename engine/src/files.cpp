// Files: search folders, .pac archives and absolute paths.
//
// KivFileCreateEx resolves a name in this order, first hit wins:
//  1. an absolute name (X:\... or \\...) opens as it is;
//  2. a relative name in each registered folder as <data>\<folder>\<name>,
//     then as <data>\<name>;
//  3. each registered archive's member <name>.
// A relative name never leaves the data folder: "..", ':' and rooted names
// are refused. Archive directories are read once, checked field by field,
// and held as hash maps, so a miss costs one lookup per archive.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core.h"
#include "engine_internal.h"
#include "kiv_pac.h"
#include "pac_directory.h"

namespace kiv {
namespace {

struct Member {
  uint32_t offset;
  uint32_t size;
};

struct Archive {
  std::string path;
  uint64_t file_size = 0;
  FILETIME written{};
  bool valid = false;
  std::unordered_map<std::string, Member> members;
};

struct Registration {
  std::string name;
  bool pac_resolved = false;
  std::string pac_path;  // empty: no archive of that name
};

std::recursive_mutex g_mu;
std::vector<Registration> g_regs;
std::map<std::string, std::unique_ptr<Archive>> g_archives;  // by normalised full path
std::string g_fail_pattern;
bool g_fail_loaded = false;

bool is_absolute(const char* n) {
  if ((n[0] == '\\' && n[1] == '\\') || (n[0] == '/' && n[1] == '/')) return true;
  unsigned char c = static_cast<unsigned char>(n[0]);
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && n[1] == ':' && (n[2] == '\\' || n[2] == '/');
}

// A relative name that stays inside its folder, with '\' separators.
bool relative_ok(const char* n, std::string& out) {
  size_t len = std::strlen(n);
  if (len == 0 || len >= MAX_PATH || n[0] == '\\' || n[0] == '/') return false;
  out.clear();
  std::string part;
  auto part_ok = [&]() { return !(part == ".." || part == "."); };
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    if (pac::sjis_lead(c) && i + 1 < len) {
      out.push_back(static_cast<char>(c));
      out.push_back(n[++i]);
      part.push_back('x');
      continue;
    }
    if (c == ':' || c < 0x20) return false;
    if (c == '/' || c == '\\') {
      if (!part_ok()) return false;
      part.clear();
      out.push_back('\\');
      continue;
    }
    out.push_back(static_cast<char>(c));
    part.push_back(static_cast<char>(c));
  }
  return part_ok() && !part.empty();
}

bool is_file(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE open_read(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool read_exact(HANDLE h, uint64_t off, void* buf, uint32_t n) {
  LARGE_INTEGER pos;
  pos.QuadPart = static_cast<LONGLONG>(off);
  if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN)) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(h, p, n, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// Reads and checks an archive's directory. Why it is bad goes to *why.
bool load_archive(Archive& a, HANDLE h, uint64_t size, const char** why) {
  a.members.clear();
  a.file_size = size;
  a.valid = false;
  uint8_t hdr[pac::kHeaderSize];
  if (size < pac::kHeaderSize || !read_exact(h, 0, hdr, sizeof(hdr)))
    return *why = "shorter than its header", false;
  pac::DirectoryPlace place;
  if (!pac::read_header(hdr, sizeof(hdr), size, &place, why)) return false;
  std::vector<uint8_t> dir(place.size);
  if (place.size && !read_exact(h, place.offset, dir.data(), place.size))
    return *why = "directory unreadable", false;
  std::vector<pac::Entry> entries;
  if (!pac::read_directory(dir.data(), dir.size(), place, size, &entries, why)) return false;
  a.members.reserve(entries.size());
  for (pac::Entry& e : entries) a.members.emplace(std::move(e.name), Member{e.offset, e.size});  // first wins
  a.valid = true;
  return true;
}

// The archive at path, (re)read when new or when the file changed (size or
// time written). h is an open handle on it; size its current size. Caller
// holds g_mu.
Archive* archive_for(const std::string& path, HANDLE h, uint64_t size) {
  std::string key = pac::normalise(path.data(), path.size());
  FILETIME written{};
  GetFileTime(h, nullptr, nullptr, &written);
  auto& slot = g_archives[key];
  if (slot && slot->file_size == size && CompareFileTime(&slot->written, &written) == 0)
    return slot->valid ? slot.get() : nullptr;
  if (!slot) slot = std::make_unique<Archive>();
  slot->path = path;
  slot->written = written;
  const char* why = "";
  if (!load_archive(*slot, h, size, &why)) {
    log(0, "archive %s is invalid (%s); skipped", path.c_str(), why);
    return nullptr;
  }
  return slot.get();
}

// Finds a loose file: registered folders, then the data folder.
bool find_loose(const std::string& rel, std::string& path) {
  std::string base = KivGetFilePath();
  for (const Registration& r : g_regs) {
    path = base + "\\" + r.name + "\\" + rel;
    if (is_file(path)) return true;
  }
  path = base + "\\" + rel;
  return is_file(path);
}

bool fail_injected(const char* name) {
  if (!g_fail_loaded) {
    g_fail_loaded = true;
    if (g_fail_pattern.empty()) g_fail_pattern = settings().fail_open;
  }
  if (g_fail_pattern.empty()) return false;
  std::string n = pac::normalise(name, std::strlen(name));
  std::string p = pac::normalise(g_fail_pattern.data(), g_fail_pattern.size());
  return n.find(p) != std::string::npos;
}

HANDLE open_loose(const std::string& path, FileInfo* info) {
  HANDLE h = open_read(path);
  if (h == INVALID_HANDLE_VALUE) return h;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart > 0xFFFFFFFFll) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  info->offset = 0;
  info->stored_size = info->size = static_cast<uint32_t>(size.QuadPart);
  return h;
}

// Opens the archive of a registration and reads its directory when it is
// not cached yet or the file changed. Caller holds g_mu.
Archive* refresh_archive(const std::string& path, HANDLE* keep) {
  HANDLE h = open_read(path);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  Archive* a = nullptr;
  if (GetFileSizeEx(h, &size) && size.QuadPart <= 0xFFFFFFFFll)
    a = archive_for(path, h, static_cast<uint64_t>(size.QuadPart));
  if (a && keep) *keep = h;
  else CloseHandle(h);
  return a;
}

Archive* cached_archive(const std::string& path) {
  auto it = g_archives.find(pac::normalise(path.data(), path.size()));
  if (it == g_archives.end()) return nullptr;
  return it->second.get();
}

// A miss costs one hash lookup per archive and no system call: only a hit
// opens the archive, and then checks that the cached directory still fits
// (size and time written). A member added to an archive while the engine
// runs is seen once the archive is registered again.
HANDLE open_member(const std::string& rel, FileInfo* info, std::string& from) {
  std::string key = pac::normalise(rel.data(), rel.size());
  for (Registration& r : g_regs) {
    if (!r.pac_resolved) {
      r.pac_resolved = true;
      std::string p;
      if (find_loose(r.name + ".pac", p)) {
        r.pac_path = p;
        refresh_archive(p, nullptr);  // read the directory once, at first use
      }
    }
    if (r.pac_path.empty()) continue;
    Archive* a = cached_archive(r.pac_path);
    if (!a || !a->valid || a->members.find(key) == a->members.end()) continue;
    HANDLE h = INVALID_HANDLE_VALUE;
    a = refresh_archive(r.pac_path, &h);  // the file may have changed since
    if (!a) continue;
    auto it = a->members.find(key);
    if (it == a->members.end()) {
      CloseHandle(h);
      continue;
    }
    LARGE_INTEGER pos;
    pos.QuadPart = it->second.offset;
    if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN)) {
      CloseHandle(h);
      continue;
    }
    info->offset = it->second.offset;
    info->stored_size = info->size = it->second.size;
    from = r.pac_path;
    return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE open_file(const char* name, FileInfo* info) { return KivFileCreateEx(name, 0, 0, 0, 0, info); }

bool read_at(HANDLE h, const FileInfo& info, uint64_t off, void* buf, uint32_t size) {
  LARGE_INTEGER pos;
  pos.QuadPart = static_cast<LONGLONG>(info.offset + off);
  if (!KivFileSetFilePointer(h, static_cast<LONG>(pos.LowPart), pos.HighPart, nullptr, FILE_BEGIN))
    return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(h, p, size, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

bool read_file(const char* name, std::vector<uint8_t>& out, FileInfo* info_out, size_t max_bytes) {
  out.clear();
  FileInfo info;
  HANDLE h = open_file(name, &info);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t n = info.size < max_bytes ? info.size : max_bytes;
  bool ok = true;
  try {
    out.resize(n);
  } catch (...) {
    ok = false;
  }
  if (ok && n) ok = read_at(h, info, 0, out.data(), static_cast<uint32_t>(n));
  CloseHandle(h);
  if (!ok) out.clear();
  if (info_out) *info_out = info;
  return ok;
}

void files_shutdown() {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  g_regs.clear();
  g_archives.clear();
}

void fail_open_pattern(const char* pattern) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  g_fail_loaded = true;
  g_fail_pattern = pattern ? pattern : "";
}

uint32_t registration_count() {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  return static_cast<uint32_t>(g_regs.size());
}

const char* registration_name(uint32_t i) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  return i < g_regs.size() ? g_regs[i].name.c_str() : nullptr;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

HANDLE KIVAPI KivFileCreate(const char* name, FileInfo* info) try {
  return KivFileCreateEx(name, 0, 0, 0, 0, info);
}
KIV_CATCH(INVALID_HANDLE_VALUE)

// Hookable: the localization module patches this entry, so it must stay a
// real, never inlined function that every engine open goes through.
__attribute__((noipa, ms_hook_prologue)) HANDLE KIVAPI KivFileCreateEx(const char* name, uint32_t flags,
                                                                       uint32_t set, uint32_t r1, uint32_t r2,
                                                                       FileInfo* info) try {
  if (info) std::memset(info, 0, sizeof(*info));
  if (!name || !info || !*name) return INVALID_HANDLE_VALUE;
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string from;
  if (!fail_injected(name)) {
    if (is_absolute(name)) {
      if (!(flags & KIV_FILE_ARCHIVE_ONLY)) {
        h = open_loose(name, info);
        from = name;
      }
    } else {
      std::string rel;
      if (relative_ok(name, rel)) {
        std::string path;
        if (!(flags & KIV_FILE_ARCHIVE_ONLY) && find_loose(rel, path)) {
          h = open_loose(path, info);
          from = path;
        }
        if (h == INVALID_HANDLE_VALUE && !(flags & KIV_FILE_LOOSE_ONLY)) h = open_member(rel, info, from);
      }
    }
  }
  if (h == INVALID_HANDLE_VALUE) std::memset(info, 0, sizeof(*info));
  if (trace_on())
    trace("open \"%s\" flags=0x%X handle=%p info={%u,%u,%u}%s%s", name, flags, h, info->offset,
          info->stored_size, info->size, from.empty() ? "" : " from ", from.c_str());
  (void)set;
  (void)r1;
  (void)r2;
  return h;
} catch (...) {
  report_exception(__func__);
  if (info) std::memset(info, 0, sizeof(*info));
  return INVALID_HANDLE_VALUE;
}

// Hookable; SetFilePointerEx's stack shape, on any real handle.
__attribute__((noipa, ms_hook_prologue)) BOOL KIVAPI KivFileSetFilePointer(HANDLE h, LONG distLow,
                                                                           LONG distHigh,
                                                                           LARGE_INTEGER* newPos,
                                                                           DWORD method) try {
  LARGE_INTEGER d;
  d.LowPart = static_cast<DWORD>(distLow);
  d.HighPart = distHigh;
  return SetFilePointerEx(h, d, newPos, method);
}
KIV_CATCH(0)

int KIVAPI KivSystemPathSet(const char* name) try {
  if (!name || !*name || std::strlen(name) >= 256) {
    log(0, "KivSystemPathSet: refused \"%s\"", name ? name : "(null)");
    return 0;
  }
  std::string rel;
  if (!relative_ok(name, rel)) {
    log(0, "KivSystemPathSet: refused \"%s\" (not a name inside the data folder)", name);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  std::string key = pac::normalise(rel.data(), rel.size());
  for (const Registration& r : g_regs)
    if (pac::normalise(r.name.data(), r.name.size()) == key) {
      trace("path set \"%s\" (repeat)", name);
      return 0;
    }
  Registration r;
  r.name = rel;
  g_regs.push_back(r);
  trace("path set \"%s\"", name);
  return 1;
}
KIV_CATCH(0)

void KIVAPI KivSystemPathClear(void) try {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  g_regs.clear();
  trace("path clear");
}
KIV_CATCH()

}  // extern "C"
