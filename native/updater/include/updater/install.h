// Installing a verified update the way the running application was installed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorva::updater {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class InstallKind { None, AppImage, Debian };

struct InstallTarget {
  InstallKind kind = InstallKind::None;
  std::filesystem::path appimage;  // the AppImage file to replace
};

// APPIMAGE names the running AppImage; otherwise a Debian package whose file list holds the
// running executable. The list's paths are taken inside `dpkg_root` (empty: the system's root).
InstallTarget detect_install_target(const std::filesystem::path& dpkg_list_file,
                                    const std::filesystem::path& dpkg_root = {});

// The package-type part of the feed's target key ("appimage", "deb"), empty when unknown.
std::string package_type(InstallKind kind);

// Writes beside the file, makes it executable, syncs, renames over it. On failure the old
// file is as it was.
void replace_appimage(const std::filesystem::path& appimage, std::string_view contents);

// The package tool's command line under the desktop's authorisation agent; a `dpkg_root` other
// than the system's installs into that root.
std::vector<std::string> debian_install_command(const std::filesystem::path& package_file,
                                                const std::filesystem::path& dpkg_root = {});

// Writes the package to a private temporary folder and runs debian_install_command on it.
void install_debian_package(std::string_view contents, const std::filesystem::path& dpkg_root = {});

}  // namespace quorva::updater
