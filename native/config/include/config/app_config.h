// The built-in configuration: identity, the one window and the asset table. Built once at start and never
// changed.
#pragma once

#include <string>
#include <vector>

#include "config/assets.h"

namespace quorva::config {

struct ProductInfo {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string package_name;
  std::string description;
  std::string authors;
};

struct MainWindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "квор.ва";
  int width = 1200;
  int height = 760;
  int min_width = 960;
  int min_height = 600;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The page receives dropped files as ordinary HTML drag-and-drop events.
  bool shell_drop_handler = false;
};

struct AppConfiguration {
  ProductInfo product;
  MainWindowConfig window;
  const AssetTable* assets = nullptr;
};

AppConfiguration build_configuration();

}  // namespace quorva::config
