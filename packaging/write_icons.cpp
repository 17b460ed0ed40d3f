// Writes the window's icon pixels as the icon theme's PNG files, so the menu shows exactly the
// mark the window carries: <folder>/<size>x<size>/apps/<name>.png for each size given.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/webview/app_icon.h"

// Handles the sizes in order and stops at the first failure, leaving icons already written in
// place. Exits with 2 for bad arguments and 1 when a PNG cannot be saved.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <folder> <name> <size>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string name = argv[2];
  for (int i = 3; i < argc; ++i) {
    // atoi answers 0 for text that is no number; the test for empty pixels below is the only check
    // on the result.
    const int size = std::atoi(argv[i]);
    std::vector<std::uint8_t> rgba = quorva::shell::webview::app_icon_rgba(size);
    if (rgba.empty()) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const std::string side = std::to_string(size);
    const std::filesystem::path dir = folder / (side + "x" + side) / "apps";
    std::filesystem::create_directories(dir);
    // The pixbuf borrows the pixels without copying or freeing them, so rgba must outlive it. Rows
    // are size * 4 bytes, four per pixel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                                 size * 4, nullptr, nullptr);
    GError* error = nullptr;
    const std::string file = (dir / (name + ".png")).string();
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}
