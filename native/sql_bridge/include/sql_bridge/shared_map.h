// A file system for SQLite whose connections to one database file read it through one mapping
// per process. With a mapping per connection, as SQLite makes them, every connection maps each
// page of the file again on its first read: the page's first reads over a large book, spread over
// the pool's connections, paid that for every connection (most of their time on a virtual
// machine). Everything but the mapping is the system's own file system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorva::sql {

// The connections' mmap_size, and so the length of each file's one mapping: a larger file is
// read past it as SQLite reads it unmapped.
inline constexpr long long kMemoryMapBytes = 256LL << 20;

// The name to open a connection with; registered on the first call (thread-safe). Null when
// the system's file system cannot be wrapped: the connection then uses the default one.
const char* shared_map_vfs();

// Reads the mapping of `file` in (it must be open): the first reads of a start then find its
// pages mapped. False when it is not mapped or the system cannot (a kernel before 5.14).
bool populate_shared_mapping(const std::filesystem::path& file);

// The file a database path must lead to: a connection that finds another file there (one
// renamed into its place) is refused. Paths under /proc/self/fd/N/ (a checked folder's
// descriptor) are also opened with no link as their last component, and taken as they are, not
// resolved to the folder's name of the moment.
void expect_file(const std::string& path, dev_t dev, ino_t ino);
void forget_expected_file(const std::string& path);
// Whether the last open of a database on this thread was refused as another file.
bool last_open_found_another_file();

// How many mappings are open now (one per database file in use), for the tests.
size_t shared_mappings_open();

}  // namespace quorva::sql
