// The recharge service agreement that every purchase is confirmed against.

export interface AgreementDocument {
  title: string;
  updated: string;
  intro: string;
  sections: { heading: string; body: string; emphasis?: boolean }[];
}

const zh: AgreementDocument = {
  title: "Pelmora 充值服务协议",
  updated: "生效日期:2026 年 7 月 4 日",
  intro:
    "本协议是您与 Pelmora 服务提供方之间就充值及使用算力所订立的协议。您勾选“我已阅读并同意”并完成付款,即表示您已阅读、理解并接受本协议的全部内容,尤其是退款与责任相关条款。",
  sections: [
    {
      heading: "一、服务内容与算力性质",
      body: "算力是您预付的、用于 ChatGPT、Codex CLI 及相关模型调用的服务权益,并非货币。算力不可提现、不可转让、不可兑换为现金,按实际用量消耗。",
    },
    {
      heading: "二、到账与计费",
      body: "充值成功后算力通常即时到账。使用时按实际 token 用量实时扣减,1 元 = 1 万算力,各模型单价以下单时展示的价格表为准。价格可能随官方定价或汇率调整。算力不按周期过期。",
    },
    {
      heading: "三、退款政策(请重点阅读)",
      body: "算力属于即时可用的虚拟数字商品。依据《中华人民共和国消费者权益保护法》第二十五条,在线下载或交付的数字化商品不适用七日无理由退货,已完成的充值原则上不予退款。如您不接受本条款,请勿充值。",
      emphasis: true,
    },
    {
      heading: "四、不可抗力下的剩余额度退回",
      body: "如因不可抗力导致服务终止,未使用的算力将按充值比例折算为人民币,退回至注册手机号对应的支付宝账户。因手机号未开通支付宝、信息不一致或账户异常导致退回失败的,由用户自行承担。退回时可能需要核验您的身份与收款信息。",
    },
    {
      heading: "五、账户与安全",
      body: "算力与注册手机号账户绑定。因账户泄露、出借或出售造成的损失,由用户自行承担。",
    },
    {
      heading: "六、合规使用",
      body: "您应依法合规使用本服务。如有违规,我们有权暂停服务,已消耗的算力不予退回。",
    },
    { heading: "七、发票", body: "您可按实际付款金额申请开具发票。" },
    {
      heading: "八、个人信息",
      body: "您的手机号等信息仅用于提供服务、计费、退款与身份核验。",
    },
    {
      heading: "九、协议变更与适用法律",
      body: "本协议可能更新,以您下单时展示的版本为准。本协议适用中华人民共和国法律;争议应先协商解决,协商不成的,提交有管辖权的人民法院处理。",
    },
  ],
};

/** Only the Chinese document exists; every language gets it. */
export const AGREEMENT = zh;
