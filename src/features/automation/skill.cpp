/*
 * Installs, updates and removes the skill text that tells AI applications how to delegate tasks.
 * ManagedSkill works with two places, the current folder and a legacy one; a successful install
 * leaves the skill in the first and no copy of ours in the second. Both are scanned first, and the
 * scan decides whether to refuse, carry over a disabled state or clean up. Files are claimed by a
 * marker line, and reads and writes go through the launcher's guarded functions, with an added
 * check of the skill's folder.
 */
#include "features/automation/skill.h"

#include <algorithm>
#include <filesystem>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/store/files.h"
#include "features/automation/launcher.h"
#include "features/automation/local_failure.h"
#include "features/skills/skill_config.h"

namespace pelmora::automation {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLinkRefusal = "Skill 安装位置是已有链接，已保留原文件。";
constexpr std::string_view kNotOurs = "该 Skill 不是本应用安装的文件，已保留原文件。";

// The text as it is written, whatever line ends this source file may get.
constexpr std::string_view kMaterial = R"md(---
name: pelmora
description: Pelmora 提供的本机任务委托助手。用户选择此 Skill 或要求通过 Pelmora、Pelmora CLI、ChatGPT 执行任务时，通过本机 Codex CLI 委托执行并读取结果；适用于浏览器与应用操作、文件整理、资料分析、文档处理及编程等任务，也支持查询和管理 Pelmora。实际可执行范围取决于本机 Codex 的工具与权限。
---

# Pelmora 本机助手

<!-- Managed by pelmora-desktop-cli-v1. -->

此 Skill 通过 Pelmora CLI 把用户的任务交给本机 Codex CLI 执行，并把结果带回当前对话。ChatGPT 桌面应用与 Codex CLI 是两个不同的宿主：Codex CLI 不会继承桌面应用里的浏览器或电脑操作工具，能用的只有本机 Codex 自己的工具与权限。调用此 Skill 的 AI 应用必须能够执行本机命令。安装此 Skill 不会授予任何权限，也不会启动中转服务。

## 任务路由

- 用户选择此 Skill 后描述的任务，立即按本 Skill 委托执行，不要先在当前对话里自行完成。
- 查询或管理 Pelmora 本身（状态、服务、提供商、设置、页面、日志）时，使用 `desktop` 管理命令。
- 其他任务，无论是否与编程有关，都通过 `pelmora codex exec` 交给本机 Codex 执行。
- 用户只是在起草或讨论 Skill 时，不要执行其中的命令。
- 用户明确指定了做法、工具或目录时，以用户的选择为准。
- 如果你本身就运行在由此 Skill 委托的 Codex 任务中，直接完成任务，不要再启动另一个 Codex。
- 调用方可以是任何能执行本机命令的 AI 应用，例如豆包助手。

## 开始委托

1. 运行 `pelmora desktop status --json`，根据它的真实输出确认桌面应用和中转服务已就绪。委托期间桌面应用必须保持运行（关闭主窗口后它仍在托盘中运行）。如果本机访问未开启，请用户在「Pelmora CLI」页面打开「启用 Pelmora CLI」。普通任务不要更改提供商、登录状态或服务设置。
2. 首次使用或版本变化后，先查看 `pelmora codex exec --help`。如果 PATH 中没有该命令，使用安装页面给出的启动器完整路径。
3. 把用户的任务原文不加改动地交给 Codex；只询问确实缺少且会影响结果的信息；使用用户的工作目录，或单独的临时目录。

基本调用如下，任务文本从标准输入传入：

```sh
pelmora codex exec --json -C /absolute/task/directory -
```

不在 Git 目录中时，如果本机帮助提供 `--skip-git-repo-check`，请加上它。不要添加任何绕过审批或沙箱的参数。

## 保留用户原始任务

调用方只负责传递任务和接收结果，不替 Codex 做规划。用户的原话与你补充的上下文要分开写明，不要把补充内容混进原话。

- 例如用户输入 `/pelmora 生成一个苹果的图片`，应把「生成一个苹果的图片」原样交给 Codex，不要改写成「用代码绘制一个苹果」之类的任务。
- 又如用户要求「打开浏览器搜索今天的天气」，应原样委托，由 Codex 按自己的工具决定如何打开浏览器和搜索。

## 等待与验收

- `exec --json` 会输出 JSONL 事件流：一直读到进程退出，记下其中的线程 ID，检查退出码、最终回复和实际证据。
- 继续同一次任务时，先查看 `pelmora codex exec resume --help`，并使用明确的线程 ID，不要使用 `--last`。
- 退出码 0 或 `turn.completed` 只说明一次运行已经结束，不代表任务已经完成。
- 图片类任务要检查图片是如何生成的，不要把代码绘制的图形当作生成的图片。
- 缺少工具或权限时，如实告诉用户，不要假装已完成。
- 等待超时后，读取该次运行的真实状态，不要重新提交同一任务。

## Pelmora 管理命令

`pelmora --help` 列出全部管理命令，其结果均为 JSON（为兼容起见也接受 `--json`）。

- `pelmora desktop service start` / `service stop`：启动或停止本机中转服务。
- `pelmora desktop providers list` / `providers use <id>`：列出或切换提供商；`morapel` 是内置提供商，需要用户同意的提供商会在「Pelmora Switch」中确认。
- `pelmora desktop settings get` / `settings set networkProxy direct|system`：读取设置，或设置网络代理方式。
- `settings set codexDefaults '<JSON>'`：设置 Codex 默认模型，JSON 中包含 `selection`、`expected` 和 `expectedProvider`。
- `settings set contextWindow '<JSON>'`：设置上下文窗口，JSON 中包含 `mode`、`global` 和 `perModel`。
- `pelmora desktop open <page>` / `access disable`：打开桌面应用的某个页面，或关闭本机访问。
- `pelmora desktop logs`：返回 `operations` 和 `tasks`；`exited` 表示已退出但没有退出码，`unknown` 表示观察被中断。

`pelmora codex ...` 会原样传递所有参数、Codex 的原生输出和退出行为。没有 `codex submit` 或 `codex task wait` 这类命令；需要 JSON-RPC 的集成请使用 `pelmora codex app-server`。`CODEX_HOME` 必须与桌面应用使用的配置目录一致。付款、购买、删除账户和清理数据都不是桌面管理命令。
)md";

/// Whether the path itself, not what a link points to, is a link; a missing path is none.
Result<bool> is_link_here(const Path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path sets the error too, and that is the normal case before an install. Other errors
  // are failures, because they leave open whether a link stands there.
  if (error && error != std::errc::no_such_file_or_directory) {
    return local_operation_failure(path.string() + ": " + error.message());
  }
  return fs::is_symlink(status);
}

// Compares the paths component by component, without asking the file system, so neither has to
// exist.
bool same_path(const Path& a, const Path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool skill_has_marker(std::string_view text) {
  for (const auto line : split(text, "\n")) {
    const std::string_view trimmed = trim(line);
    // Either marker counts, whichever identity is running.
    if (trimmed == kSkillMarker || trimmed == kDevSkillMarker) return true;
  }
  return false;
}

std::string render_desktop_cli_skill(bool development) {
  // scan_managed_skills compares the installed text with this one byte for byte, so different line
  // ends would make a skill look outdated.
  std::string text = replace_all(kMaterial, "\r\n", "\n");
  if (!text.ends_with('\n')) text += '\n';
  if (!development) return text;
  // The name line ends right after "pelmora", so the replacement of "pelmora " below would miss
  // it. That one turns "pelmora codex exec" into "pelmora-dev codex exec" and leaves
  // "pelmora-desktop-cli-v1" as it is, because a hyphen follows the name.
  text = replace_all(text, "name: pelmora\n", "name: pelmora-dev\n");
  return replace_all(text, "pelmora ", "pelmora-dev ");
}

Result<std::optional<std::string>> read_existing_skill(const Path& path) {
  if (!path.has_parent_path()) return fail("无法定位安装目录");
  // The skill's own folder is checked as well as the file, since a linked folder would take the
  // write or the deletion somewhere else.
  if (TRY(is_link_here(path.parent_path())) || TRY(is_link_here(path))) {
    return fail(std::string(kLinkRefusal));
  }
  return read_existing_file(path, kLinkRefusal);
}

Result<> write_managed_skill(const Path& path, std::string_view material) {
  return write_managed_file(path, material, read_existing_skill(path), &skill_has_marker);
}

Result<ManagedSkillScan> scan_managed_skills(const Path& current, const Path& legacy,
                                             std::string_view material) {
  ManagedSkillScan scan;
  for (const Path* path : {&current, &legacy}) {
    // A link or an unreadable file at either place ends the scan with its error.
    const auto text = TRY(read_existing_skill(*path));
    if (!text) continue;
    const bool at_legacy = same_path(*path, legacy);
    if (skill_has_marker(*text)) {
      scan.managed.push_back(*path);
      if (at_legacy || *text != material) scan.outdated = true;
    } else if (same_path(*path, current)) {
      // A file of the user's matters here, where an install would write; at the legacy place it is
      // passed over.
      scan.foreign_at_current = true;
    }
  }
  return scan;
}

Result<> remove_managed_skill(const Path& path) {
  const auto text = TRY(read_existing_skill(path));
  if (!text) return {};
  if (!skill_has_marker(*text)) return fail(std::string(kNotOurs));
  if (auto removed = remove_file(path); !removed) {
    return local_operation_failure(removed.error().message);
  }
  // A folder that still holds files of the user's stays.
  std::error_code ignored;
  // fs::remove refuses a folder that isn't empty. The error is ignored, as the skill itself is
  // gone by now.
  fs::remove(path.parent_path(), ignored);
  return {};
}

ManagedSkill::ManagedSkill(Path home, bool development, const codex::CodexConfig& codex)
    : home_(std::move(home)), development_(development), codex_(codex) {}

Result<Path> ManagedSkill::path() const {
  if (home_.empty()) return fail("无法定位用户目录");
  return home_ / ".agents/skills" / (development_ ? "pelmora-dev" : "pelmora") / "SKILL.md";
}

Result<Path> ManagedSkill::legacy_path() const {
  const Path current = TRY(path());
  // Goes up twice, from "SKILL.md" past the skill's folder to "skills", then down into the old
  // name.
  return current.parent_path().parent_path() /
         (development_ ? "pelmora-desktop-dev" : "pelmora-desktop") / "SKILL.md";
}

void ManagedSkill::remove_leftovers() const {
  for (const auto& path : {this->path(), legacy_path()}) {
    if (path) remove_abandoned_temporaries(path->parent_path());
  }
}

Result<ManagedSkillScan> ManagedSkill::scan() const {
  // Takes no lock, unlike install and uninstall, so a scan during an install may find both the new
  // skill and the old one.
  const Path current = TRY(path());
  const Path legacy = TRY(legacy_path());
  return scan_managed_skills(current, legacy, render());
}

Result<> ManagedSkill::install() const {
  const Path current = TRY(path());
  const Path legacy = TRY(legacy_path());
  const std::string material = render();
  // Taken before the scan, so that no other holder of this lock can change what the scan found
  // before it is acted on.
  const std::scoped_lock lock(changes_);
  const ManagedSkillScan scan = TRY(scan_managed_skills(current, legacy, material));
  if (scan.foreign_at_current) return fail("目标位置已有其他文件，已保留原文件。");
  const auto has = [&](const Path& path) {
    return std::ranges::any_of(scan.managed, [&](const Path& p) { return same_path(p, path); });
  };
  const bool legacy_managed = has(legacy);
  // Done before the first write, so a failure here leaves the old skill in place. A current skill
  // of ours that is there already keeps its own state.
  if (legacy_managed && !has(current)) TRY(carry_disabled_state(legacy, current));
  TRY(write_managed_skill(current, material));
  if (legacy_managed) {
    // Comes last, so the old skill goes once the new one is in place. After a failure here, a
    // repeated install finds both, carries no state over and tries the removal again.
    if (auto removed = remove_managed_skill(legacy); !removed) {
      log("desktop-cli", "legacy skill cleanup failed: {}", removed.error().message);
      return fail("新 Skill 已安装，但旧 Skill 未能移除。请检查文件访问权限后重试更新。");
    }
  }
  return {};
}

Result<> ManagedSkill::uninstall() const {
  const Path current = TRY(path());
  const Path legacy = TRY(legacy_path());
  const std::string material = render();
  const std::scoped_lock lock(changes_);
  const ManagedSkillScan scan = TRY(scan_managed_skills(current, legacy, material));
  // A foreign file is refused when there is nothing of ours to remove. With our skill at the
  // legacy place, that one is removed and the foreign file is left alone; with nothing at either
  // place, the call succeeds.
  if (scan.managed.empty() && scan.foreign_at_current) return fail(std::string(kNotOurs));
  // Each removal reads the file and checks its marker again. The first failure stops the loop.
  for (const Path& path : scan.managed) TRY(remove_managed_skill(path));
  return {};
}

Result<> ManagedSkill::carry_disabled_state(const Path& legacy, const Path& current) const {
  // Tried in memory first, so that a skill that was not disabled leaves config.toml untouched.
  toml::Document document = TRY(skills::skill_hub_read_codex_config(codex_));
  const std::string before = document.text();
  TRY(skills::skill_hub_rename_skill_config_path(document, legacy, current, home_));
  if (document.text() == before) return {};
  // The rename runs again on the document that edit passes in; the copy above served for the
  // comparison and is dropped.
  const auto edited = codex_.edit(
      {.source = "desktop-cli-skill-rename", .create_home = true}, [&](toml::Document& config) {
        return skills::skill_hub_rename_skill_config_path(config, legacy, current, home_);
      });
  if (edited) return {};
  // The cause goes to the log, and the error returned below stops install before it writes the
  // skill.
  log("desktop-cli", "skill rename config failed: {}", edited.error().explain().message);
  return fail("无法保留 Skill 的停用状态，本次更新未执行。请检查本机配置后重试。");
}

}  // namespace pelmora::automation
