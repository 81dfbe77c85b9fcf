/*
 * Registers the named commands by which a page controls its window and opens file dialogs. Each
 * call goes through UiThread::call to the UI thread, acts there on the window of its caller, and
 * brings the result back as plain structs or strings. The calling thread waits for that, so the
 * commands must not be run on the UI thread itself. The window set and the UiThread are held by
 * reference and must outlive the registered commands.
 */
#include "desktop/window_commands.h"

#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

using ipc::Caller;
using Text = std::optional<std::string>;

// A place on the desktop, in physical pixels.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  static constexpr auto json = record("Point", field("x", &Point::x), field("y", &Point::y));
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;

  static constexpr auto json =
      record("Size", field("width", &Size::width), field("height", &Size::height));
};

// The extensions come without a dot, such as "pdf": name_filters() puts "*." before each, and the
// save dialog takes the first as its suffix.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;

  static constexpr auto json = record("FileFilter", field("name", &FileFilter::name),
                                      field("extensions", &FileFilter::extensions));
};

// When saving, `directory` and `multiple` have no effect; when opening, `directory` wins over
// `multiple`.
struct DialogOptions {
  Text title;
  Text default_path;
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;

  static constexpr auto json = record("DialogOptions", field("title", &DialogOptions::title),
                                      field("defaultPath", &DialogOptions::default_path),
                                      field("filters", &DialogOptions::filters),
                                      field("directory", &DialogOptions::directory),
                                      field("multiple", &DialogOptions::multiple))
                                   .defaulted();
};

// Qt rounds to the nearest whole pixel: 101 at a ratio of 1.5 is 151.5, which gives 152.
Point physical(const WebWindow& window, QPoint point) {
  point *= window.devicePixelRatio();
  return {point.x(), point.y()};
}

Size physical(const WebWindow& window, QSize size) {
  size *= window.devicePixelRatio();
  return {size.width(), size.height()};
}

/// As Qt wants them: "PDF (*.pdf);;Images (*.png *.jpg)".
QString name_filters(const std::vector<FileFilter>& filters) {
  QStringList lines;
  for (const FileFilter& filter : filters) {
    QStringList patterns;
    for (const std::string& extension : filter.extensions) patterns << "*." + to_qt(extension);
    lines << to_qt(filter.name) + " (" + patterns.join(' ') + ")";
  }
  return lines.join(";;");
}

/// Where the dialog starts. A default path without a folder names only the file, which is offered
/// in the user's documents folder (or home), never in whatever folder the application started in.
QString starting_path(const Text& default_path) {
  const QString path = to_qt(default_path.value_or(""));
  // An empty path leaves the choice to the dialog, and an absolute one such as "/tmp/report.pdf"
  // is kept. "report.pdf" goes on to be joined to a folder.
  if (path.isEmpty() || !QFileInfo(path).isRelative()) return path;
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The system can name a documents folder that was never created, so its existence is checked
  // too.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QDir(folder).filePath(path);
}

/// Empty when the user cancels. The event loop runs on while the dialog is open.
std::vector<std::string> choose_paths(WebWindow& window, QFileDialog::AcceptMode purpose,
                                      const DialogOptions& options) {
  QFileDialog dialog(&window, to_qt(options.title.value_or("")),
                     starting_path(options.default_path), name_filters(options.filters));
  // Blocks the calling window but not the application's unrelated windows while exec() waits.
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setAcceptMode(purpose);
  if (purpose == QFileDialog::AcceptSave) {
    if (!options.filters.empty() && !options.filters[0].extensions.empty()) {
      // A name typed without an extension gets that of the first filter: "report" becomes
      // "report.pdf" when that is "pdf".
      dialog.setDefaultSuffix(to_qt(options.filters[0].extensions[0]));
    }
  } else if (options.directory) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }

  std::vector<std::string> paths;
  if (dialog.exec() != QDialog::Accepted) return paths;
  for (const QString& path : dialog.selectedFiles()) {
    paths.push_back(QDir::toNativeSeparators(path).toStdString());
  }
  return paths;
}

}  // namespace

void register_window_commands(ipc::Commands& commands, WindowSet& windows, UiThread& ui) {
  // Runs `action` on the UI thread, with the calling window.
  const auto with = [&windows, &ui](const Caller& caller, auto action) {
    // Capturing locals by reference works because call() returns only after the job has run or
    // been dropped; a dropped job comes back as an error. std::invoke lets `action` be a member
    // function or a lambda. The window is looked up inside the job, so that happens on the UI
    // thread too.
    return ui.call([&] { return std::invoke(action, windows[caller.window]); });
  };
  const auto add = [&](std::string_view name, auto action) {
    // The command outlives this function, so it takes copies of `with` and `action`.
    commands.sync(name, [=](Caller caller) { return with(caller, action); });
  };

  add("plugin:window|show", &WebWindow::show);
  // Does more than its name says: a hidden or minimized window is shown and restored as well.
  add("plugin:window|set_focus", &WebWindow::bring_forward);
  add("plugin:window|center", &WebWindow::center);
  add("plugin:window|title", [](WebWindow& window) { return window.windowTitle().toStdString(); });
  add("plugin:window|outer_position", [](WebWindow& window) {
    const QPoint at = window.screen_position();
    return Point{at.x(), at.y()};
  });
  add("plugin:window|outer_size",
      [](WebWindow& window) { return physical(window, window.frameSize()); });
  add("plugin:window|cursor_position",
      [](WebWindow& window) { return physical(window, QCursor::pos()); });

  commands.sync("plugin:window|set_title", {"title"}, [=](Caller caller, std::string title) {
    return with(caller, [&](WebWindow& window) { window.setWindowTitle(to_qt(title)); });
  });
  // These are logical pixels without the frame, while outer_size gives physical ones with it: at a
  // ratio of 1.5, a frameless window set to 400 by 300 reports 600 by 450.
  commands.sync("plugin:window|set_size", {"width", "height"},
                [=](Caller caller, std::uint16_t width, std::uint16_t height) {
                  return with(caller, [&](WebWindow& window) { window.resize(width, height); });
                });

  const auto dialog = [=](QFileDialog::AcceptMode purpose) {
    return [=](Caller caller, DialogOptions options) {
      return with(caller,
                  [&](WebWindow& window) { return choose_paths(window, purpose, options); });
    };
  };
  // The answer takes as long as the user does. Meanwhile the dialog's own event loop goes on
  // running the jobs that other threads post.
  commands.async("plugin:dialog|open", {"options"}, dialog(QFileDialog::AcceptOpen));
  commands.async("plugin:dialog|save", {"options"}, dialog(QFileDialog::AcceptSave));
}

}  // namespace pelmora::desktop
