import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "settings.lab.automation.title": "Pelmora CLI",
  "cli.access": "启用 Pelmora CLI",
  "cli.accessDetails": "Pelmora CLI 访问权限说明",
  "cli.requirements":
    "开启后自动安装命令行入口，允许本机程序调用 Codex CLI、管理客户端服务、调整设置及切换已确认的供应商。关闭后撤销访问权限，命令行入口保留。使用期间请保持 Pelmora 运行；调用 Codex CLI 时需开启中转服务。",
  "cli.updates": "Pelmora CLI 随 Pelmora 客户端更新，无需单独升级。",
  "cli.accessBrief": "启用后允许本机程序通过命令行操作 Pelmora。使用期间请保持客户端运行。",
  "cli.relayReady": "中转服务已就绪",
  "cli.relayStopped": "中转服务未就绪",
  "cli.copyPath": "复制 Pelmora CLI 路径",
  "cli.skillTitle": "Pelmora · 本机助手",
  "cli.skillSource": "由 Pelmora 提供",
  "cli.skillSummary": "供支持本机 Skill 与命令执行的 AI 应用调用 Codex、查询客户端状态及调整设置。",
  "cli.skillNotInstalled": "尚未安装",
  "cli.skillInstalled": "Skill 已安装",
  "cli.skillUpdateAvailable": "配套 Skill 可更新",
  "cli.skillDisabled":
    "Pelmora CLI 尚未启用。请开启上方「启用 Pelmora CLI」后再调用；安装 Skill 不会开启访问权限。",
  "cli.skillRelayRequired": "中转服务未就绪。调用 Codex 前请开启侧栏的服务开关。",
  "cli.skillConflict": "安装位置已有其他文件，无法安装。原文件已保留。",
  "cli.installSkill": "安装配套 Skill",
  "cli.skillUpdate": "更新配套 Skill",
  "cli.uninstallSkill": "卸载配套 Skill",
  "cli.skillInstallDone": "配套 Skill 已安装。可在「如何使用 Skill」中查看调用方式与示例指令。",
  "cli.skillUpdateDone":
    "配套 Skill 已更新。请在使用它的 AI 应用中重新加载技能列表；若仍显示旧内容，请保存会话后重启该应用。",
  "cli.skillUninstallDone":
    "配套 Skill 已卸载。Pelmora CLI 的访问权限未改变，已有任务与聊天记录不受影响。",
  "cli.skillUse": "如何使用 Skill",
  "cli.skillUseScope":
    "适用于支持本机 Skill 与命令执行的 AI 应用。不同应用的技能入口与调用方式可能不同；技能已出现在列表中，不代表已成功调用。",
  "cli.skillUseStep1":
    "在本页安装或更新配套 Skill，并启用 Pelmora CLI。使用期间请保持 Pelmora 运行；调用 Codex 时还需开启中转服务。",
  "cli.skillUseStep2":
    "在所用 AI 应用的技能列表中选择 {name}，或在对话中明确要求使用该 Skill。请核对说明中的「Pelmora 提供的本机助手」。",
  "cli.skillUseRefresh": "若列表尚未更新，请重新加载该应用的本机技能；必要时保存会话后重启该应用。",
  "cli.skillUseStep3":
    "选择后发送下方检查指令。检查通过后，可继续描述任务，并提供需要操作的文件或项目目录及期望结果。",
  "cli.skillExample":
    "请使用此 Skill 查询 Pelmora 的运行状态，并检查是否具备调用 Codex 的条件。此次只检查，不修改设置或文件。",
  "cli.skillCopyExample": "复制检查指令",
  "cli.skillBack": "返回 Pelmora CLI",
  "cli.skillCreate": "创建自己的 Skill",
  "cli.skillCreateBody":
    "将您的需求与本机接入资料一起交给所用 AI 应用，用于生成基于 Pelmora CLI 的 Skill 草稿。",
  "cli.skillRequestLabel": "希望 Skill 完成的任务",
  "cli.skillRequestPlaceholder": "例如：检查指定项目，运行测试，并整理失败原因与修复建议。",
  "cli.skillMaterialLabel": "将复制的资料",
  "cli.skillCopyMaterial": "复制 Skill 创建资料",
  "cli.skillCreateNext":
    "复制后，在支持本机 Skill 与命令执行的 AI 应用中粘贴并发送。请先让 AI 补齐需求并展示草稿，经您确认后再安装。",
  "cli.skillUninstallTitle": "卸载 Pelmora 配套 Skill",
  "cli.skillUninstallBody":
    "将删除下列 Skill 文件；目录为空时一并移除。其他文件、Pelmora CLI 访问权限、聊天记录和已启动的任务不会被改动。AI 应用中的技能列表可能需要重新加载。",
  "cli.tasks": "任务日志",
  "cli.copyLogs": "复制日志",
  "cli.empty": "暂无记录",
  "cli.processCompleted": "进程正常退出",
  "cli.processFailed": "启动或执行未完成",
  "cli.exitCode": "退出码",
  "cli.taskId": "任务",
  "cli.pid": "进程",
  "cli.action.codex": "调用 Codex CLI",
  "cli.action.start": "开启服务",
  "cli.action.stop": "停止服务",
  "cli.action.provider": "切换供应商",
  "cli.action.setting": "调整设置",
  "cli.action.query": "查询或打开页面",
  "cli.state.pending": "等待处理",
  "cli.state.accepted": "已允许启动",
  "cli.state.starting": "正在启动",
  "cli.state.running": "运行中",
  "cli.state.completed": "已完成",
  "cli.state.failed": "未完成",
  "cli.state.unknown": "结果未确认",
  "cli.state.exited": "进程已结束，退出结果未确认",
  "cli.state.cancelled": "已取消",
});
