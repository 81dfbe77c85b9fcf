#include "desktop/application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>
#include <clocale>

#include "core/base/log.h"
#include "core/platform/autostart.h"
#include "core/platform/process.h"
#include "desktop/qt_text.h"
#include "desktop/shell.h"
#include "desktop/single_instance.h"

namespace pelmora::desktop {
namespace {

constexpr int kSetupFailed = 101;

void describe(QApplication& application, const Product& product) {
  QApplication::setApplicationName(to_qt(product.identifier));
  QApplication::setApplicationVersion(to_qt(product.version));
  QApplication::setQuitOnLastWindowClosed(false);

  QIcon icon(":/icons/32x32.png");
  icon.addFile(":/icons/128x128.png");
  QApplication::setWindowIcon(icon);

  // Qt's own dialogs speak the UI's language, and numbers do not follow the user's locale.
  auto* translator = new QTranslator(&application);
  if (translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }
  std::setlocale(LC_NUMERIC, "C");
}

Result<Exit> run_as_only_instance(const Setup& setup, bool start_hidden) {
  SingleInstance instance(setup.folders.local_data);
  if (TRY(instance.claim()) == SingleInstance::Role::Second) return Exit{};

  Shell shell(setup, start_hidden);
  instance.on_second_instance([&] { shell.show_main_window(); });
  const Exit exit = shell.run();
  instance.stop_answering();
  return exit;
}

Result<int> run_application(Identity identity, std::span<const std::string> arguments) {
  const Setup setup = TRY(Setup::load(identity, platform::Environment::current()));
  // Asked now: after an update, the file of this process is no longer the program.
  const Path program = TRY(platform::executable_path());
  prepare_web_engine(setup.product);

  // Qt and Chromium would take switches of their own from the command line, so they get none.
  std::string name = to_utf8(program);
  int argc = 1;
  char* argv[] = {name.data(), nullptr};
  QApplication application(argc, argv);
  describe(application, setup.product);

  const bool start_hidden = std::ranges::count(arguments, platform::kAutostartArgument) > 0;
  const Exit exit = TRY(run_as_only_instance(setup, start_hidden));
  if (exit.restart) TRY(platform::start_detached({program, {}, setup.environment}));
  return exit.code;
}

}  // namespace

int run(Identity identity, std::span<const std::string> arguments) {
  const Result<int> status = run_application(identity, arguments);
  if (!status) log_line("Failed to setup app: " + status.error().message);
  return status.value_or(kSetupFailed);
}

}  // namespace pelmora::desktop
