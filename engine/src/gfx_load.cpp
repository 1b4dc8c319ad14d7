// Sprite loads from files, and the decoded-image cache.
//
// Files are opened only through KivFileCreateEx (the localization module
// hooks it and may hand back a handle that only ReadFile,
// KivFileSetFilePointer and CloseHandle understand) and read with ReadFile.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <new>
#include <unordered_map>

#include "gfx_internal.h"
#include "kiv.h"

namespace kiv::gfx {
namespace {

// A file larger than the biggest picture we accept plus headers is refused
// before reading it.
constexpr uint64_t kMaxImageFile = kMaxPixels * 4 + (1u << 20);
constexpr size_t kCacheBytes = 64u << 20;

struct CacheEntry {
  std::string key;
  SurfacePtr surf;
  DecodedPicture meta;  // without pixels
  size_t bytes;
};

struct Cache {
  std::list<CacheEntry> lru;  // front = newest
  std::unordered_map<std::string, std::list<CacheEntry>::iterator> map;
  size_t bytes = 0;
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

std::string normalise(const char* path) {
  std::string n(path);
  for (char& ch : n) {
    if (ch == '/') ch = '\\';
    else if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  }
  return n;
}

enum class Read { ok, missing, bad };

// Opens `path` and reads its data (all of it, or at most `head` bytes).
// With key, a picture already in the cache comes back in *cached instead:
// the reference is taken at the look-up, so no eviction can come between.
Read read_file(const char* path, size_t head, std::vector<uint8_t>& out, FileInfo& info, std::string* key,
               SurfacePtr* cached = nullptr, DecodedPicture* cached_meta = nullptr) {
  std::memset(&info, 0, sizeof info);
  HANDLE h = KivFileCreateEx(path, 0, 0, 0, 0, &info);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return Read::missing;
  if (key) {
    *key = normalise(path) + '|' + std::to_string(info.offset) + '|' + std::to_string(info.size);
    {
      GfxGuard g;
      *cached = image_cache_find(*key, cached_meta);
    }
    if (*cached) {
      CloseHandle(h);  // outside the lock: a hook may stand in front of it
      return Read::ok;
    }
  }
  // The handle starts at the data; seek there anyway, through the export
  // (a hook may hand back a handle only it understands).
  if (!KivFileSetFilePointer(h, LONG(info.offset), 0, nullptr, FILE_BEGIN)) {
    CloseHandle(h);
    return Read::bad;
  }
  uint64_t want = info.size;
  if (head) want = std::min<uint64_t>(want, head);
  if (want > kMaxImageFile) {
    CloseHandle(h);
    return Read::bad;
  }
  try {
    out.resize(size_t(want));
  } catch (...) {
    CloseHandle(h);
    return Read::bad;
  }
  size_t got = 0;
  while (got < out.size()) {
    DWORD chunk = DWORD(std::min<size_t>(out.size() - got, 1u << 24)), n = 0;
    if (!ReadFile(h, out.data() + got, chunk, &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(h);
  if (got < out.size()) {
    // The file is shorter than its directory says: decode what is there and
    // let the size checks refuse it.
    out.resize(got);
  }
  return Read::ok;
}

SurfacePtr surface_from(DecodedPicture& pic) {
  auto s = std::make_shared<Surface>();
  s->w = int(pic.w);
  s->h = int(pic.h);
  s->pitch = (s->w + 3) & ~3;
  if (s->pitch == s->w) {
    s->px = std::move(pic.px);
  } else {
    s->px.assign(size_t(s->pitch) * s->h, 0);
    for (int y = 0; y < s->h; ++y)
      std::memcpy(s->row(y), pic.px.data() + size_t(y) * pic.w, size_t(pic.w) * 4);
    pic.px.clear();
  }
  return s;
}

void apply_meta(Sprite& s, const DecodedPicture& m) {
  s.cw = m.cell_w ? int(m.cell_w) : int(m.w);
  s.ch = m.cell_h ? int(m.cell_h) : int(m.h);
  s.rect[0] = 0;
  s.rect[1] = 0;
  s.rect[2] = s.cw;
  s.rect[3] = s.ch;
  s.x = float(m.x);
  s.y = float(m.y);
}

}  // namespace

std::shared_ptr<Surface> image_cache_find(const std::string& key, DecodedPicture* meta) {
  Cache& c = cache();
  auto it = c.map.find(key);
  if (it == c.map.end()) return nullptr;
  c.lru.splice(c.lru.begin(), c.lru, it->second);
  if (meta) *meta = it->second->meta;
  return it->second->surf;
}

void image_cache_put(const std::string& key, const std::shared_ptr<Surface>& surf,
                     const DecodedPicture& meta) {
  Cache& c = cache();
  size_t bytes = surf->px.size() * 4;
  if (bytes > kCacheBytes / 4 || c.map.count(key)) return;
  c.lru.push_front({key, surf, meta, bytes});
  c.lru.front().meta.px.clear();
  c.map[key] = c.lru.begin();
  c.bytes += bytes;
  while (c.bytes > kCacheBytes && !c.lru.empty()) {
    c.bytes -= c.lru.back().bytes;
    c.map.erase(c.lru.back().key);
    c.lru.pop_back();
  }
}

void image_cache_clear() {
  Cache& c = cache();
  c.lru.clear();
  c.map.clear();
  c.bytes = 0;
}

}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

KivHandle KIVAPI KivSpriteLoad(KivHandle render, const char* path, int priority) try {
  if (!kiv::require_init("KivSpriteLoad") || !path || !*path) return 0;
  {
    GfxGuard g;
    if (!gfx().initialised) return 0;
  }
  std::vector<uint8_t> data;
  FileInfo info;
  std::string key;
  DecodedPicture meta;
  SurfacePtr surf;
  Read r = read_file(path, 0, data, info, &key, &surf, &meta);
  if (r == Read::missing) return 0;
  if (!surf) {
    const char* why = "unreadable";
    DecodedPicture pic;
    if (r != Read::ok || !decode_image(data.data(), data.size(), false, pic, &why)) {
      kiv::log(0, "image load error [%s]: %s", path, why);
      return 0;
    }
    data.clear();
    data.shrink_to_fit();
    meta = pic;
    meta.px.clear();
    try {
      surf = surface_from(pic);
    } catch (const std::bad_alloc&) {
      kiv::log(0, "image load error [%s]: out of memory", path);
      return 0;
    }
    GfxGuard g;
    image_cache_put(key, surf, meta);
  }
  GfxGuard g;
  auto s = std::make_unique<Sprite>();
  s->render = resolve_render(render);
  s->priority = uint32_t(std::clamp(priority, 0, 0x7FFFFFFF));
  sprite_set_surface(*s, surf, surf->w, surf->h);
  s->shared = true;
  apply_meta(*s, meta);
  return sprite_add(std::move(s));
}
KIV_CATCH(0)

KivHandle KIVAPI KivSpriteInfoCreate(const char* path, int w, int h, int priority) try {
  if (!kiv::require_init("KivSpriteInfoCreate")) return 0;
  {
    GfxGuard g;
    if (!gfx().initialised) return 0;
  }
  DecodedPicture meta;
  if (path) {
    if (!*path) return 0;
    std::vector<uint8_t> data;
    FileInfo info;
    Read r = read_file(path, kHeaderProbeBytes, data, info, nullptr);
    if (r == Read::missing) return 0;
    const char* why = "unreadable";
    if (r != Read::ok || !decode_image(data.data(), data.size(), true, meta, &why)) {
      kiv::log(0, "image load error [%s]: %s", path, why);
      return 0;
    }
  } else {
    if (w < 0 || h < 0 || !size_ok(w, h)) return 0;
    meta.w = uint32_t(w);
    meta.h = uint32_t(h);
  }
  GfxGuard g;
  auto s = std::make_unique<Sprite>();
  s->kind = kKindPixelless;
  s->render = resolve_render(0);
  s->priority = uint32_t(std::clamp(priority, 0, 0x7FFFFFFF));
  sprite_set_surface(*s, nullptr, int(meta.w), int(meta.h));
  apply_meta(*s, meta);
  return sprite_add(std::move(s));
}
KIV_CATCH(0)

}  // extern "C"
