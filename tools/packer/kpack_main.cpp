// kpack: packs a folder or a list of files into a .pac archive.
//
//   kpack OUT.pac FOLDER          every file under FOLDER, named by its path
//                                 relative to FOLDER ("sub\name.ext")
//   kpack OUT.pac -l LIST.txt     one file per line: "path" (named by its
//                                 file name) or "path=member name"
//
// The archive is written to OUT.pac.tmp and renamed over OUT.pac only when
// complete, so a failed run never leaves half an archive behind.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pac_writer.h"

namespace {

// Turns the command line into one list of (disk path, member name) pairs, reads each file whole
// into memory and writes the finished archive in one go. The pairs come from collect, which walks
// a folder, or from read_list, which parses a text file; main treats both alike from then on.
// Contents pass through read_all into PacWriter::add, and build runs once, after the last add. The
// helpers report failure as false, and main turns that into a message and exit code 1.
bool read_all(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Walks the tree depth first and appends to files as it goes. root stays fixed while rel grows by
// one level per call: with rel "sub", an entry "a.bin" becomes member "sub\a.bin". A false from a
// deeper call ends the whole walk, and files may then hold a partial list.
bool collect(const std::string& root, const std::string& rel,
             std::vector<std::pair<std::string, std::string>>& files) {
  std::string pattern = root + (rel.empty() ? "" : "\\" + rel) + "\\*";
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  // A pattern that matches nothing means an empty folder, which counts as success; other errors
  // fail the walk.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::string name = fd.cFileName;
    // Descending into these two entries would recurse without end.
    if (name == "." || name == "..") continue;
    std::string member = rel.empty() ? name : rel + "\\" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!collect(root, member, files)) {
        FindClose(h);
        return false;
      }
    } else {
      files.emplace_back(root + "\\" + member, member);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return true;
}

bool read_list(const std::string& list, std::vector<std::pair<std::string, std::string>>& files) {
  FILE* f = std::fopen(list.c_str(), "rb");
  if (!f) return false;
  char line[2048];
  while (std::fgets(line, sizeof(line), f)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.empty() || s[0] == '#') continue;
    // The first "=" splits the line, so "a.bin=x=y" reads a.bin and names it "x=y".
    size_t eq = s.find('=');
    std::string path = eq == std::string::npos ? s : s.substr(0, eq);
    std::string name;
    if (eq != std::string::npos) name = s.substr(eq + 1);
    else {
      size_t slash = path.find_last_of("\\/");
      name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    files.emplace_back(path, name);
  }
  std::fclose(f);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: kpack OUT.pac FOLDER\n       kpack OUT.pac -l LIST.txt\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[2], "-l") == 0)) return usage();
  std::string out = argv[1];
  std::vector<std::pair<std::string, std::string>> files;  // (path, member name)
  if (argc == 4) {
    if (!read_list(argv[3], files)) {
      std::fprintf(stderr, "kpack: cannot read %s\n", argv[3]);
      return 1;
    }
  } else {
    std::string root = argv[2];
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    DWORD a = GetFileAttributesA(root.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || !collect(root, "", files)) {
      std::fprintf(stderr, "kpack: cannot list folder %s\n", argv[2]);
      return 1;
    }
    // The search returns entries in an order set by the file system; sorting makes it depend on
    // the names alone. A list file keeps its own order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  }
  kestrav::fixtures::PacWriter w;
  for (const auto& [path, name] : files) {
    std::vector<uint8_t> bytes;
    if (!read_all(path, bytes)) {
      std::fprintf(stderr, "kpack: cannot read %s\n", path.c_str());
      return 1;
    }
    w.add(name, std::move(bytes));
  }
  std::vector<uint8_t> pac = w.build();
  if (pac.empty()) {
    std::fprintf(stderr, "kpack: %s\n", w.why().c_str());
    return 1;
  }
  std::string tmp = out + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  bool ok = f && std::fwrite(pac.data(), 1, pac.size(), f) == pac.size();
  // fclose comes first in the expression so that it runs even after a short write. Its result
  // counts because buffered bytes may reach the disk only here, and the file must be closed before
  // the rename.
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok || !MoveFileExA(tmp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(tmp.c_str());
    std::fprintf(stderr, "kpack: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("kpack: %s: %zu members, %zu bytes\n", out.c_str(), w.size(), pac.size());
  return 0;
}
