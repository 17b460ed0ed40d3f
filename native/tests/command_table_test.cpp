// The commands the host routes, the grants of its permission manifest and the lines of
// docs/host-commands.md name one set: a command added to one and not the others fails here.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "config/permissions.h"
#include "core/services.h"
#include "shell/host.h"
#include "shell/log.h"
#include "shell/router.h"

namespace {

namespace fs = std::filesystem;
using namespace quorva;
using Names = std::set<std::string>;

Names routed_commands() {
  char tmpl[] = "/tmp/quorva-commands-XXXXXX";
  const fs::path root = g_mkdtemp(tmpl);
  shell::AppPaths p;
  p.home = root;
  p.data_home = root / "share";
  p.local_data = p.data = root / "share/Quorva";
  p.config = root / "config/Quorva";
  p.cache = root / "cache/Quorva";
  p.log = p.local_data / "logs";
  p.download = root / "Downloads";
  p.database_dir = p.local_data / "database";
  for (const auto& f : {p.local_data, p.config, p.cache, p.download}) fs::create_directories(f);
  log::set_sink([](log::Level, std::string_view, std::string_view) {});
  Names out;
  {
    shell::CommandRouter router{std::make_shared<shell::TaskPool>(1)};
    shell::Host host{router, p, /*headless=*/true};
    core::register_services(host);
    for (const auto& name : router.names()) out.insert(name);
    host.run_exit_hooks();
  }
  fs::remove_all(root);
  return out;
}

// The names in the first cell of each row of the documents' command tables.
Names documented_commands() {
  std::ifstream in(QUORVA_HOST_COMMANDS_DOC);
  EXPECT_TRUE(in) << QUORVA_HOST_COMMANDS_DOC;
  const std::regex name("`([^`]+)`");
  Names out;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    if (line.starts_with("| command |")) in_table = true;
    if (!in_table || line.starts_with("|---") || line.starts_with("| command |")) continue;
    // A name's own "|" sits inside its backticks.
    size_t end = 1;
    for (bool code = false; end < line.size() && (code || line[end] != '|'); ++end)
      if (line[end] == '`') code = !code;
    const std::string first = line.substr(1, end - 1);
    for (std::sregex_iterator m(first.begin(), first.end(), name), end; m != end; ++m) out.insert((*m)[1]);
  }
  return out;
}

Names minus(const Names& a, const Names& b) {
  Names out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

TEST(CommandTable, RouterManifestAndDocumentsNameTheSameCommands) {
  const Names routed = routed_commands();
  Names granted, unhandled, own;
  for (const auto& g : config::allowed_commands()) (g.handled ? granted : unhandled).emplace(g.key);
  for (const auto& c : config::app_commands()) own.emplace(c);
  Names handled = granted;
  handled.insert(own.begin(), own.end());
  const Names documented = documented_commands();

  EXPECT_EQ(minus(routed, handled), Names{})
      << "routed, but not granted with a handler nor the application's own";
  EXPECT_EQ(minus(handled, routed), Names{}) << "granted with a handler, but not routed";
  // A grant either has a handler or is marked as having none, never both.
  for (const auto& c : unhandled) EXPECT_FALSE(routed.count(c) || granted.count(c)) << c;
  EXPECT_EQ(minus(routed, documented), Names{}) << "routed, but no line of host-commands.md";
  EXPECT_EQ(minus(documented, routed), Names{}) << "in host-commands.md, but not routed";
}

}  // namespace
