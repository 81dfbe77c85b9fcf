/*
 * Lays out a temporary folder like a VS Code installation and plays the command line and the
 * windows with two Node scripts. The options reach the scripts as FAKE_ variables through
 * environment(), so commands have to be run with that environment. The scripts leave their traces
 * as files in the same folder, from which the methods read them back.
 */
#include "features/codex/editors/testing/fake_vscode.h"

#include <algorithm>
#include <stdexcept>

#include "core/platform/process.h"

namespace pelmora::codex {
namespace {

// Stands in for out/cli.js, so the installation is three folders above it. The "installing" file
// is written before the delay, which lets a test notice an installation under way. The listing is
// made from the unpacked manifest and so reports what the package really holds; a foreign
// extension comes first and the bridge's line ends in CRLF, which a parser has to cope with.
// Windows are detached and unreferenced, so the command ends without waiting for them.
constexpr std::string_view kCli = R"js(
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync, spawn } = require("node:child_process");
const install = path.resolve(__dirname, "../../..");
const state = path.join(install, "extensions.txt");
const args = process.argv.slice(2);
if (args[0] === "--list-extensions") {
  if (fs.existsSync(state)) process.stdout.write(fs.readFileSync(state, "utf8"));
} else if (args[0] === "--install-extension") {
  fs.writeFileSync(path.join(install, "installing"), "");
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, Number(process.env.FAKE_INSTALL_DELAY_MS));
  const unpacked = path.join(install, "extension");
  fs.rmSync(unpacked, { recursive: true, force: true });
  execFileSync("unzip", ["-q", args[1], "-d", unpacked]);
  const manifest = JSON.parse(fs.readFileSync(path.join(unpacked, "extension/package.json"), "utf8"));
  fs.writeFileSync(state, `other.tool@1.2.3\n${manifest.publisher}.${manifest.name}@${manifest.version}\r\n`);
} else if (args[0] === "--new-window") {
  for (let i = 0; i < Number(process.env.FAKE_WINDOWS); i++) {
    spawn(process.execPath, [path.join(install, "window.js"), args[1]], { detached: true, stdio: "ignore" }).unref();
  }
} else {
  process.exit(2);
}
)js";

// One window: the drain of the installed package, with a launch that notes where it started.
constexpr std::string_view kWindow = R"js(
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const install = __dirname;
const { drain } = require(path.join(install, "extension/extension/bridge.cjs"));
const queue = path.join(os.homedir(), ".pelmora", "vscode-launch");
if (process.env.FAKE_RESULT_VERSION) {
  // A window of some other program, which answers in its own words.
  for (const name of fs.readdirSync(queue).filter((name) => name.endsWith(".request.json"))) {
    const id = name.slice(0, 36);
    fs.writeFileSync(path.join(queue, `${id}.result.json`),
      `{"version":${process.env.FAKE_RESULT_VERSION},"id":"${id}","status":"started"}`);
  }
  process.exit(0);
}
drain({
  queue,
  windowStartedAt: Date.now(),
  folders: [process.argv[2]],
  appRoot: path.join(install, "resources/app"),
  remote: false,
  isTrusted: () => process.env.FAKE_TRUSTED === "1",
  log: (error) => fs.appendFileSync(path.join(install, "window.log"), String(error) + "\n"),
  launch: async (request) => fs.appendFileSync(path.join(install, "launches.txt"), request.directory + "\n"),
}).catch((error) => fs.appendFileSync(path.join(install, "window.log"), String(error) + "\n"));
)js";

}  // namespace

FakeVsCode::FakeVsCode(Options options) : options_(options) {
  // vscode_read_application_name demands this applicationName, and a cli.js at this place beside
  // the executable.
  folder_.write("resources/app/product.json", R"({"applicationName":"code","nameShort":"Code"})");
  folder_.write("resources/app/out/cli.js", kCli);
  folder_.write("window.js", kWindow);
  std::filesystem::create_directories(home());
  executable_ = folder_ / "code";
  // Node under the name "code": the command passes cli.js as first argument, so Node runs the
  // script above. Node has to be on the PATH.
  std::filesystem::create_symlink(*platform::Environment::current().find_program("node"),
                                  executable_);
}

platform::Environment FakeVsCode::environment() const {
  platform::Environment environment = platform::Environment::current();
  // The window script finds its queue through os.homedir(), which follows HOME, and so meets the
  // launch in the fake home.
  environment.set("HOME", to_utf8(home()))
      .set("FAKE_WINDOWS", std::to_string(options_.windows))
      .set("FAKE_TRUSTED", options_.trusted ? "1" : "0")
      .set("FAKE_INSTALL_DELAY_MS", std::to_string(options_.install_delay_ms));
  // Left out when empty, because its presence switches a window from draining the queue to
  // answering every request itself.
  if (!options_.result_version.empty())
    environment.set("FAKE_RESULT_VERSION", options_.result_version);
  return environment;
}

void FakeVsCode::open_window(const Path& folder) const {
  const auto ran = platform::run(
      {executable_, {to_utf8(folder_ / "window.js"), to_utf8(folder)}, environment()});
  if (!ran || !ran->succeeded()) throw std::runtime_error("the window did not run");
}

std::string FakeVsCode::window_log() const {
  return folder_.has("window.log") ? folder_.read("window.log") : "";
}

bool FakeVsCode::installing() const {
  return folder_.has("installing");
}

int FakeVsCode::launches() const {
  if (!folder_.has("launches.txt")) return 0;
  const std::string text = folder_.read("launches.txt");
  // Every launch appends its folder and a newline, so newlines count launches.
  return static_cast<int>(std::ranges::count(text, '\n'));
}

std::string FakeVsCode::last_launch_folder() const {
  std::string text = folder_.has("launches.txt") ? folder_.read("launches.txt") : "";
  if (!text.empty()) text.pop_back();
  // "/a\n/b\n" loses its last newline, and what follows the remaining one is "/b". With a single
  // line rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
  return text.substr(text.rfind('\n') + 1);
}

}  // namespace pelmora::codex
