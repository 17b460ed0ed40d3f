// The GTK dialogs of the windowed executable. Dialog requests arrive on pool threads; the
// dialogs themselves live on the main thread, and the request waits for the person's answer.
#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "services/dialog.h"

namespace quorva::shell {

namespace {

// A dialog the person has not answered yet. When the application shuts down first, the
// request answers as cancelled, so no pool thread waits past the end of the event loop.
struct Waiter {
  // Held while the promise is set, so the person's answer and the shutdown cannot both set it; a
  // second set_value would throw.
  std::mutex mutex;
  bool done = false;
  std::function<void()> cancel;
};

// Guards the three variables below. It is never held together with a waiter's mutex, so the two
// kinds of lock cannot deadlock.
std::mutex g_waiters_mutex;
std::set<std::shared_ptr<Waiter>> g_waiters;
bool g_shut_down = false;
// Stays false while there is no default application, so a later request tries again to connect.
bool g_watching = false;

// Releases the pool threads blocked in on_main_thread by giving each open request an empty value.
// A dialog answered later finds `done` set, and its answer is dropped.
void on_shutdown(GApplication*, gpointer) {
  std::set<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(g_waiters_mutex);
    g_shut_down = true;
    // Emptying the set here lets the loop below run without the global lock.
    waiters.swap(g_waiters);
  }
  for (const auto& w : waiters) {
    std::lock_guard lock(w->mutex);
    if (!w->done && w->cancel) {
      w->done = true;
      w->cancel();
    }
  }
}

// Runs `start` on the main thread and waits for the answer it hands to `finish`.
template <typename T>
T on_main_thread(std::function<void(std::function<void(T)> finish)> start) {
  // Shared because the cancel and finish closures both hold it, and std::function needs copyable
  // captures.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto waiter = std::make_shared<Waiter>();
  waiter->cancel = [promise] { promise->set_value(T{}); };
  {
    std::lock_guard lock(g_waiters_mutex);
    // Checked under the same lock as the insert below: a request is either in the set when
    // on_shutdown swaps it out, or sees the flag here and answers empty at once.
    if (g_shut_down) return T{};
    if (!g_watching) {
      if (GApplication* app = g_application_get_default()) {
        g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
        g_watching = true;
      }
    }
    g_waiters.insert(waiter);
  }
  auto finish = [waiter, promise](T value) {
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->done) return;
      waiter->done = true;
      promise->set_value(std::move(value));
    }
    std::lock_guard lock(g_waiters_mutex);
    g_waiters.erase(waiter);
  };
  // g_main_context_invoke passes a single pointer, so both closures travel in one heap object,
  // which the callback frees after its one run.
  struct Call {
    std::function<void(std::function<void(T)>)> start;
    std::function<void(T)> finish;
  };
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        call->start(call->finish);
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(start), std::move(finish)});
  // Blocks until finish or cancel sets the value. On the main thread this would stall the very
  // loop that has to deliver the dialog's response.
  return future.get();
}

// A null result is acceptable to the callers: the dialog then simply has no parent.
GtkWindow* parent_window() {
  GApplication* app = g_application_get_default();
  if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
  return gtk_application_get_active_window(GTK_APPLICATION(app));
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, filter_pattern(ext).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

using Paths = std::optional<std::vector<std::string>>;

// Must run on the main thread. It returns as soon as the dialog is shown; the answer reaches
// `finish` later, through the response handler.
void run_chooser(GtkFileChooserAction action, const std::string& title, bool multiple,
                 const std::vector<FileFilter>& filters, const std::string& default_path,
                 std::function<void(Paths)> finish) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             parent_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  if (!default_path.empty()) {
    // An existing directory is only opened, with no file name proposed, even when saving.
    if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // When saving, "/data/out/report.xlsx" gives the folder "/data/out" and the proposed name
      // "report.xlsx". A bare "report.xlsx" gives the folder ".", which the absolute-path check
      // skips, so only the name is set.
      gchar* dir = g_path_get_dirname(default_path.c_str());
      gchar* base = g_path_get_basename(default_path.c_str());
      if (g_path_is_absolute(default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        // Takes back the heap copy made at the connect call, so the handler may run only once per
        // dialog.
        std::unique_ptr<std::function<void(Paths)>> done(static_cast<std::function<void(Paths)>*>(data));
        Paths result;
        // Any other response, such as cancel or closing, leaves the result empty, which means
        // cancelled.
        if (response == GTK_RESPONSE_ACCEPT) {
          std::vector<std::string> paths;
          // The caller owns both the list and its strings, hence the separate frees.
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
          }
          g_slist_free(files);
          result = std::move(paths);
        }
        // A native chooser is no widget and no window owns it; this drops the reference from its
        // creation. The paths are already copied out.
        g_object_unref(d);
        (*done)(std::move(result));
      }),
      new std::function<void(Paths)>(std::move(finish)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class GtkDialogs : public DialogBackend {
 public:
  std::optional<std::vector<std::string>> open(const OpenRequest& r) override {
    // The request is captured by value because a shutdown can release the caller while this
    // closure is still queued.
    return on_main_thread<Paths>([r](std::function<void(Paths)> finish) {
      run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, r.title, r.multiple, r.filters, r.default_path,
                  std::move(finish));
    });
  }

  std::optional<std::string> save(const SaveRequest& r) override {
    Paths picked = on_main_thread<Paths>([r](std::function<void(Paths)> finish) {
      run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, r.title, false, r.filters, r.default_path, std::move(finish));
    });
    if (!picked || picked->empty()) return std::nullopt;
    return picked->front();
  }

  void message(const MessageRequest& r) override {
    // The bool only signals that the dialog is gone; its value is ignored, so a shutdown's false
    // ends the wait just as well.
    on_main_thread<bool>([r](std::function<void(bool)> finish) {
      // An unknown or empty kind falls through to the info type.
      GtkMessageType type = r.kind == "error"     ? GTK_MESSAGE_ERROR
                            : r.kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
      // The text goes through "%s" so that a percent sign in it is not read as a format. A custom
      // label suppresses the stock OK button and is added below instead.
      GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type,
                                                 r.ok_label.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s",
                                                 r.message.c_str());
      if (!r.ok_label.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.c_str(), GTK_RESPONSE_OK);
      if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
      g_signal_connect(
          dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
            gtk_widget_destroy(GTK_WIDGET(d));
            (*done)(true);
          }),
          new std::function<void(bool)>(std::move(finish)));
      gtk_widget_show(dialog);
    });
  }
};

// Linked only into the windowed executable: installing the backend at load time keeps the
// start code free of dialog wiring.
const bool kInstalled = [] {
  // Runs during static initialisation, before main, so constructing the backend must not touch
  // GTK.
  set_dialog_backend(std::make_shared<GtkDialogs>());
  return true;
}();

}  // namespace

}  // namespace quorva::shell
