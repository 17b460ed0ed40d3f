// Path arithmetic on text, with the page's usual (POSIX) rules: no file system access.
#pragma once

#include <string>
#include <vector>

namespace quorva::shell::path_text {

std::string normalize(const std::string& path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd);
std::string dirname(const std::string& path);
std::string basename(const std::string& path, const std::string& ext = "");
std::string extname(const std::string& path);

}  // namespace quorva::shell::path_text
