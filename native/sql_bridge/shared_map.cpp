#include "sql_bridge/shared_map.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace quorva::sql {

namespace {

constexpr sqlite3_int64 kMapBytes = kMemoryMapBytes;

constexpr const char* kVfsName = "quorva-shared-map";

struct Mapping {
  char* base = nullptr;
  int users = 0;
};

struct Mappings {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, Mapping> by_file;
};

Mappings& mappings() {
  static auto* m = new Mappings;
  return *m;
}

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs shared_vfs;
sqlite3_syscall_ptr real_open = nullptr;

// The descriptor the system's file system opened last on this thread: xOpen takes the one it
// opened for the database file, which SQLite keeps to itself.
thread_local int last_opened = -1;
thread_local bool found_another_file = false;

constexpr std::string_view kFolderFdPrefix = "/proc/self/fd/";

// A file inside a folder named by its descriptor: /proc/self/fd/N/name.
bool in_checked_folder(std::string_view path) {
  if (!path.starts_with(kFolderFdPrefix)) return false;
  size_t slash = path.find('/', kFolderFdPrefix.size());
  return slash != std::string_view::npos && slash > kFolderFdPrefix.size() && slash + 1 < path.size();
}

struct Expected {
  std::mutex mutex;
  std::map<std::string, std::pair<dev_t, ino_t>, std::less<>> files;
};

Expected& expected() {
  static auto* e = new Expected;
  return *e;
}

std::optional<std::pair<dev_t, ino_t>> expected_file(std::string_view path) {
  auto& e = expected();
  std::lock_guard lock(e.mutex);
  auto it = e.files.find(path);
  if (it == e.files.end()) return std::nullopt;
  return it->second;
}

int recording_open(const char* path, int flags, int mode) {
  // The database, its journal, WAL and shared memory in a checked folder: never through a link.
  if (path && in_checked_folder(path)) flags |= O_NOFOLLOW;
  int fd = reinterpret_cast<int (*)(const char*, int, int)>(real_open)(path, flags, mode);
  last_opened = fd;
  return fd;
}

struct File {
  sqlite3_file base;
  // Null: the system's own file answers the fetches (not the database file, or not mapped).
  char* map;
  dev_t dev;
  ino_t ino;
  // The connection's mmap_size, and the size of the file below which pages are handed out:
  // read again after SQLite drops its fetched pages (`stale`), as its own file remaps then.
  sqlite3_int64 limit;
  sqlite3_int64 size;
  bool stale;
  int fetched;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// The system's file follows: it needs the alignment of its pointers and 64-bit fields.
static_assert(sizeof(File) % 8 == 0);

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return as_file(f)->real(); }
const sqlite3_io_methods& real_io(sqlite3_file* f) { return *real_of(f)->pMethods; }

char* take_mapping(int fd, const char* path, File& file) {
  struct stat opened {
  }, named{};
  // The descriptor must be the named file's: otherwise the file system opened no new one.
  if (fd < 0 || fstat(fd, &opened) != 0 || stat(path, &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode))
    return nullptr;
  std::pair key{opened.st_dev, opened.st_ino};
  file.dev = opened.st_dev;
  file.ino = opened.st_ino;
  auto& all = mappings();
  std::lock_guard lock(all.mutex);
  auto it = all.by_file.find(key);
  if (it == all.by_file.end()) {
    // Read-only and shared: writes go through the file, and every mapping sees them at once.
    void* base = mmap(nullptr, static_cast<size_t>(kMapBytes), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    it = all.by_file.emplace(key, Mapping{static_cast<char*>(base), 0}).first;
  }
  ++it->second.users;
  return it->second.base;
}

void give_back_mapping(dev_t dev, ino_t ino) {
  auto& all = mappings();
  std::lock_guard lock(all.mutex);
  auto it = all.by_file.find({dev, ino});
  if (it == all.by_file.end() || --it->second.users > 0) return;
  munmap(it->second.base, static_cast<size_t>(kMapBytes));
  all.by_file.erase(it);
}

int x_close(sqlite3_file* f) {
  File* file = as_file(f);
  int rc = real_io(f).xClose(real_of(f));
  if (file->map) give_back_mapping(file->dev, file->ino);
  file->map = nullptr;
  return rc;
}
int x_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_io(f).xRead(real_of(f), out, n, at);
}
int x_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return real_io(f).xWrite(real_of(f), in, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  int rc = real_io(f).xTruncate(real_of(f), size);
  File* file = as_file(f);
  if (rc == SQLITE_OK && file->map) file->size = std::min(file->size, size);
  return rc;
}
int x_sync(sqlite3_file* f, int flags) { return real_io(f).xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_io(f).xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_io(f).xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_io(f).xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_io(f).xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  File* file = as_file(f);
  if (op != SQLITE_FCNTL_MMAP_SIZE || !file->map) return real_io(f).xFileControl(real_of(f), op, arg);
  // As the system's file answers it; its own file never maps.
  sqlite3_int64 wanted = std::min(*static_cast<sqlite3_int64*>(arg), kMapBytes);
  *static_cast<sqlite3_int64*>(arg) = file->limit;
  if (wanted >= 0 && wanted != file->limit && file->fetched == 0) {
    file->limit = wanted;
    file->stale = true;
    // Unmapping, for the memory: the mapping's pages are dropped, to be read again from the
    // system's cache when touched. Pages other connections hold stay valid.
    if (wanted == 0) madvise(file->map, static_cast<size_t>(kMapBytes), MADV_DONTNEED);
  }
  return SQLITE_OK;
}
int x_sector_size(sqlite3_file* f) { return real_io(f).xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return real_io(f).xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_io(f).xShmMap(real_of(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_io(f).xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_io(f).xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) { return real_io(f).xShmUnmap(real_of(f), remove); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  File* file = as_file(f);
  if (!file->map) return real_io(f).xFetch(real_of(f), at, n, out);
  *out = nullptr;
  if (file->limit <= 0) return SQLITE_OK;
  if (file->stale) {
    sqlite3_int64 size = 0;
    int rc = real_io(f).xFileSize(real_of(f), &size);
    if (rc != SQLITE_OK) return rc;
    file->size = std::min({size, file->limit, kMapBytes});
    file->stale = false;
  }
  if (at >= 0 && n >= 0 && at + n <= file->size) {
    *out = file->map + at;
    ++file->fetched;
  }
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
  File* file = as_file(f);
  if (!file->map) return real_io(f).xUnfetch(real_of(f), at, page);
  if (page)
    --file->fetched;
  else
    file->stale = true;
  return SQLITE_OK;
}

const sqlite3_io_methods shared_io = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = as_file(f);
  std::memset(file, 0, sizeof(File));
  last_opened = -1;
  if (flags & SQLITE_OPEN_MAIN_DB) found_another_file = false;
  int rc = real_vfs->xOpen(real_vfs, name, file->real(), flags, out_flags);
  int fd = last_opened;
  last_opened = -1;
  if (!file->real()->pMethods) {
    f->pMethods = nullptr;
    return rc;
  }
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && name) {
    if (auto want = expected_file(name)) {
      // The descriptor just opened; a reused one is found by its name, as SQLite found it.
      struct stat st {};
      int got = fd >= 0 ? fstat(fd, &st) : stat(name, &st);
      if (got != 0 || st.st_dev != want->first || st.st_ino != want->second) {
        file->real()->pMethods->xClose(file->real());
        f->pMethods = nullptr;
        found_another_file = true;
        return SQLITE_CANTOPEN;
      }
    }
  }
  f->pMethods = &shared_io;
  file->stale = true;
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && name && real_io(f).iVersion >= 3)
    file->map = take_mapping(fd, name, *file);
  return rc;
}
int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return real_vfs->xDelete(real_vfs, name, sync_dir);
}
int v_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  // Resolved, the folder's descriptor would become the folder's name of the moment.
  if (name && in_checked_folder(name)) {
    size_t len = std::strlen(name);
    if (len + 1 > static_cast<size_t>(n)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, len + 1);
    return SQLITE_OK;
  }
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* v_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void v_dl_error(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
void (*v_dl_sym(sqlite3_vfs*, void* lib, const char* name))(void) {
  return real_vfs->xDlSym(real_vfs, lib, name);
}
void v_dl_close(sqlite3_vfs*, void* lib) { real_vfs->xDlClose(real_vfs, lib); }
int v_randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int v_sleep(sqlite3_vfs*, int us) { return real_vfs->xSleep(real_vfs, us); }
int v_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int v_last_error(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int v_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return real_vfs->xCurrentTimeInt64(real_vfs, out);
}

const char* register_vfs() {
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (!real || real->iVersion < 3 || !real->xGetSystemCall || !real->xSetSystemCall ||
      !real->xCurrentTimeInt64)
    return nullptr;
  sqlite3_syscall_ptr open = real->xGetSystemCall(real, "open");
  if (!open) return nullptr;
  real_vfs = real;
  real_open = open;
  if (real->xSetSystemCall(real, "open", reinterpret_cast<sqlite3_syscall_ptr>(&recording_open)) != SQLITE_OK)
    return nullptr;
  shared_vfs = sqlite3_vfs{};
  shared_vfs.iVersion = 2;
  shared_vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
  shared_vfs.mxPathname = real->mxPathname;
  shared_vfs.zName = kVfsName;
  shared_vfs.xOpen = v_open;
  shared_vfs.xDelete = v_delete;
  shared_vfs.xAccess = v_access;
  shared_vfs.xFullPathname = v_full_pathname;
  shared_vfs.xDlOpen = v_dl_open;
  shared_vfs.xDlError = v_dl_error;
  shared_vfs.xDlSym = v_dl_sym;
  shared_vfs.xDlClose = v_dl_close;
  shared_vfs.xRandomness = v_randomness;
  shared_vfs.xSleep = v_sleep;
  shared_vfs.xCurrentTime = v_current_time;
  shared_vfs.xGetLastError = v_last_error;
  shared_vfs.xCurrentTimeInt64 = v_current_time_int64;
  if (sqlite3_vfs_register(&shared_vfs, 0) != SQLITE_OK) return nullptr;
  return kVfsName;
}

}  // namespace

const char* shared_map_vfs() {
  static const char* name = register_vfs();
  return name;
}

bool populate_shared_mapping(const std::filesystem::path& file) {
#ifdef MADV_POPULATE_READ
  struct stat named {};
  if (stat(file.c_str(), &named) != 0) return false;
  auto& all = mappings();
  Mapping* mapping = nullptr;
  {
    std::lock_guard lock(all.mutex);
    auto it = all.by_file.find({named.st_dev, named.st_ino});
    if (it == all.by_file.end()) return false;
    // Held meanwhile, so the last connection closing cannot unmap it under the read.
    ++it->second.users;
    mapping = &it->second;
  }
  // Past the end of the file the call fails rather than fault: a file that shrank meanwhile
  // only ends it early.
  auto size = static_cast<size_t>(std::min<sqlite3_int64>(named.st_size, kMapBytes));
  // In steps: the call holds the process's address space for reading, and the host's other
  // threads map and unmap memory meanwhile (the page's assets, answers).
  constexpr size_t kStep = size_t{2} << 20;
  bool done = true;
  for (size_t at = 0; at < size && done; at += kStep)
    done = madvise(mapping->base + at, std::min(kStep, size - at), MADV_POPULATE_READ) == 0;
  give_back_mapping(named.st_dev, named.st_ino);
  return done;
#else
  (void)file;
  return false;
#endif
}

void expect_file(const std::string& path, dev_t dev, ino_t ino) {
  auto& e = expected();
  std::lock_guard lock(e.mutex);
  e.files[path] = {dev, ino};
}

void forget_expected_file(const std::string& path) {
  auto& e = expected();
  std::lock_guard lock(e.mutex);
  e.files.erase(path);
}

bool last_open_found_another_file() { return found_another_file; }

size_t shared_mappings_open() {
  auto& all = mappings();
  std::lock_guard lock(all.mutex);
  return all.by_file.size();
}

}  // namespace quorva::sql
