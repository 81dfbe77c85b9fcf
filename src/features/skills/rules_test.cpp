/*
 * Pins the skill hub's rules with GoogleTest: the forms of slugs, versions and paths, the file
 * list checks, the content hash, the signature, the YAML readers, the redirect policy and the
 * strict JSON reading. `listed` builds the file entries that the list, hash and signature tests
 * share. `Signed` builds a correctly signed package on them with a fresh key pair, and each
 * failure case spoils one such package and compares the error. Many outcomes are compared by their
 * message text, so rewording a message in the checks fails a test here.
 */
#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/base/encoding.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "features/skills/catalog_client.h"
#include "features/skills/identity.h"
#include "features/skills/package_checks.h"
#include "features/skills/records.h"

namespace pelmora::skills {
namespace {

TEST(SkillIdentity, SlugsAndVersions) {
  EXPECT_TRUE(is_slug(std::string(64, 'a')));
  // Hyphens may not stand at either end, and capitals, underscores and dots are refused anywhere.
  for (const char* bad : {"", "-a", "a-", "A", "a_b", "a.b"}) EXPECT_FALSE(is_slug(bad)) << bad;
  EXPECT_FALSE(is_slug(std::string(65, 'a')));
  EXPECT_TRUE(is_version("1.2.3-beta.1+build.5"));
  // The refused forms are a missing third number, leading zeros in a number or in a numeric
  // pre-release part, an empty pre-release, a "v" prefix and no text at all.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", ""}) {
    EXPECT_FALSE(is_version(bad)) << bad;
  }
  // Takes the parsed value without testing it, so it may be given valid versions only.
  const auto v = [](const char* text) { return *Version::parse(text); };
  // Where all shared parts are equal, the pre-release with more parts ranks higher.
  EXPECT_LT(v("1.0.0-alpha"), v("1.0.0-alpha.1"));
  EXPECT_LT(v("1.0.0-alpha.beta"), v("1.0.0-beta.2"));
  // Numeric parts compare as numbers, 2 below 11. Compared as text, "11" would come first.
  EXPECT_LT(v("1.0.0-beta.2"), v("1.0.0-beta.11"));
  // A pre-release ranks below its release, though its text is longer.
  EXPECT_LT(v("1.0.0-rc.1"), v("1.0.0"));
  EXPECT_LT(v("1.9.0"), v("1.10.0"));
  // Build metadata has no part in the comparison, so equal versions need not be equal texts.
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_TRUE(is_checksum("sha256:" + std::string(64, 'a')));
  // The digest must be lower-case hex, the form that the content hash has. Texts can then be
  // compared as they are.
  EXPECT_FALSE(is_checksum("sha256:" + std::string(64, 'A')));
}

TEST(SkillPackagePaths, RefuseWhatAFileSystemCouldMisread) {
  EXPECT_TRUE(is_safe_package_path("scripts/run.sh"));
  std::string deep;
  // 32 names of 31 bytes and the 31 slashes between them give 992 + 31 = 1023 bytes, one short of
  // the longest path that passes.
  for (int i = 0; i < 32; ++i) deep += (i ? "/" : "") + std::string(31, 'a');
  EXPECT_EQ(deep.size(), 1023u);
  EXPECT_TRUE(is_safe_package_path(deep + "a"));
  // 1025 bytes is one too many, whether the extra bytes lengthen the last name or, as on the next
  // line, open a 33rd one.
  EXPECT_FALSE(is_safe_package_path(deep + "aa"));
  EXPECT_FALSE(is_safe_package_path(deep + "/b"));
  // Beside paths that climb or are absolute, these are names Windows would change or treat
  // specially: a drive prefix, device names with or without an extension, and a dot or space at
  // the end, which it strips. The last two hold control characters, the second being U+0085 in
  // UTF-8. Their literals are split because `\x` takes in every hex digit after it, and "b" is
  // one.
  for (const char* bad :
       {"/etc/passwd", "../x", "a/../b", "a//b", "a/", "./a", "a\\b", "C:x", "nul.txt", "dir/Com1",
        "LPT9.md", "a.", "a ", ".pelmora-skill.json", ".Pelmora-Skill.json", ".PELMORA-SKILL.JSON",
        "a\x01"
        "b",
        "a\xC2\x85"
        "b"}) {
    EXPECT_FALSE(is_safe_package_path(bad)) << bad;
  }
  // The device names run from 1 to 9 here, so COM0 is an ordinary name.
  EXPECT_TRUE(is_safe_package_path("com0.md"));
  // The marker's name is reserved at the top of the package alone, where the marker itself is
  // stored.
  EXPECT_TRUE(is_safe_package_path("sub/.pelmora-skill.json"));
}

// Takes the digest and the size from the same content, so an entry agrees with itself until a test
// changes one of them.
ApiRemoteFile listed(std::string path, std::string_view content = "x") {
  return {std::move(path), crypto::sha256_hex(content), content.size()};
}

TEST(SkillFileList, ChecksOneToThree) {
  constexpr char kUnsafe[] = "该 Skill 安装包包含不安全或重复的文件路径，已停止安装";
  constexpr char kEntry[] = "该 Skill 安装包校验信息无效或文件过大，暂时无法安装";
  constexpr char kNoSkill[] = "该 Skill 缺少 SKILL.md，暂时无法安装";
  const auto check = [](std::vector<ApiRemoteFile> files, std::optional<std::uint64_t> count = {}) {
    // The initializers in braces run from left to right, so the size is read before the vector is
    // moved away. Without a given count the list states its true one.
    ApiFilesResponse list{count.value_or(files.size()), std::move(files)};
    auto checked = check_file_list(list);
    return checked ? std::string("ok") : checked.error().message;
  };
  EXPECT_EQ(check({listed("SKILL.md")}), "ok");
  // The stated count must match the entries: 2 is stated for one file.
  EXPECT_EQ(check({listed("SKILL.md")}, 2), kBeyondLimits);
  // An empty list fails as out of limits, before the lack of SKILL.md is reported.
  EXPECT_EQ(check({}), kBeyondLimits);
  EXPECT_EQ(check({listed("SKILL.md"), listed("skill.md")}), kUnsafe);
  EXPECT_EQ(check({listed("SKILL.md"), listed("a"), listed("a")}), kUnsafe);
  EXPECT_EQ(check({listed("SKILL.md"), listed("../evil")}), kUnsafe);
  // A file system that ignores case holds one folder for both spellings, and no file and folder
  // of one name.
  EXPECT_EQ(check({listed("SKILL.md"), listed("docs/a"), listed("docs/b")}), "ok");
  EXPECT_EQ(check({listed("SKILL.md"), listed("docs/a"), listed("Docs/b")}), kUnsafe);
  EXPECT_EQ(check({listed("SKILL.md"), listed("x/Y/a"), listed("x/y/b")}), kUnsafe);
  EXPECT_EQ(check({listed("SKILL.md"), listed("a"), listed("a/b")}), kUnsafe);
  EXPECT_EQ(check({listed("SKILL.md"), listed("a/b"), listed("A")}), kUnsafe);
  EXPECT_EQ(check({listed("SKILL.md"), listed("SKILL.md/x")}), kUnsafe);
  EXPECT_EQ(check({listed("docs/SKILL.md")}), kNoSkill);
  // The name must match in case too, although the duplicate check ignores case.
  EXPECT_EQ(check({listed("skill.md")}), kNoSkill);
  auto upper = listed("SKILL.md");
  // The same digest in capitals is refused. The cast to unsigned char is needed because
  // `std::toupper` is undefined for negative values.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(check({upper}), kEntry);
  auto big = listed("SKILL.md");
  // Exactly 32 MiB passes and one byte more fails. The content is still one byte, since the check
  // sees the list alone.
  big.size = kMaxFileSize;
  EXPECT_EQ(check({big}), "ok");
  big.size = kMaxFileSize + 1;
  EXPECT_EQ(check({big}), kEntry);
  std::vector<ApiRemoteFile> full;
  // Eight files of 32 MiB make exactly 256 MiB, the limit for a package. The one-byte file added
  // afterwards takes the sum over it.
  for (int i = 0; i < 8; ++i) {
    full.push_back(listed(i ? "f" + std::to_string(i) : "SKILL.md"));
    full.back().size = kMaxFileSize;
  }
  EXPECT_EQ(check(full), "ok");
  full.push_back(listed("one-byte-more", "y"));
  EXPECT_EQ(check(full), kBeyondLimits);
  std::vector<ApiRemoteFile> many{listed("SKILL.md")};
  // Counts from 1 because SKILL.md is already in the list: with 2047 more it holds 2048 entries,
  // the most allowed.
  for (std::size_t i = 1; i < kMaxFiles; ++i) many.push_back(listed("f" + std::to_string(i)));
  EXPECT_EQ(check(many), "ok");
  many.push_back(listed("one-more"));
  EXPECT_EQ(check(many), kBeyondLimits);
}

TEST(SkillContentHash, IsTheListsOrderFree) {
  // The names are chosen to tell byte order from other orders: "S" (0x53) comes before "a" (0x61),
  // and "." (0x2E) before "/" (0x2F). Sorting without case, or folder by folder, would give
  // another hash.
  const std::vector a{listed("b"), listed("SKILL.md"), listed("a/b"), listed("a.b")};
  const std::vector b{listed("a.b"), listed("a/b"), listed("SKILL.md"), listed("b")};
  EXPECT_EQ(content_hash(a), content_hash(b));
  const std::string x = crypto::sha256_hex("x");
  EXPECT_EQ(content_hash(a),
            crypto::sha256_hex("SKILL.md:" + x + "\na.b:" + x + "\na/b:" + x + "\nb:" + x + "\n"));
}

/// A package signed the way the service signs one.
struct Signed {
  ApiFilesResponse list{1, {listed("SKILL.md")}};
  ApiSignatureResponse signature;
  ApiPlatformKeys keys;
  // Kept after construction so that a case can sign a changed statement again with the matching
  // key.
  unsigned char secret[crypto_sign_SECRETKEYBYTES];

  Signed() {
    // `sodium_init` gives 0 at first, 1 when it has already run and -1 on failure. Each new
    // package calls it, so 1 must pass as well.
    EXPECT_GE(sodium_init(), 0);
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(public_key, secret);
    keys.keys.push_back({"k1", "Ed25519",
                         encode_base64({reinterpret_cast<char*>(public_key), sizeof public_key}),
                         "active", "skillhub.test"});
    // Runs last, since it needs the secret key and hashes the list that the member initializers
    // have set up.
    sign(json::to_text(
        SignedSkillPayload{content_hash(list.files), 1, "skillhub.test", "demo", "1.0.0"}));
  }

  void sign(std::string payload) {
    unsigned char bytes[crypto_sign_BYTES];
    crypto_sign_detached(bytes, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                         payload.size(), secret);
    // The payload is moved only after its bytes have been signed. The hash is that of the list as
    // it is now, so changing the list later without signing again leaves the two apart.
    signature = {content_hash(list.files), "k1", std::move(payload),
                 encode_base64({reinterpret_cast<char*>(bytes), sizeof bytes}), true};
  }

  // Expects the same skill, version and issuer each time, so a case spoils the package and not the
  // expectation.
  std::string verify() const {
    auto verified = verify_signature(list, signature, keys, {"demo", "1.0.0", "skillhub.test"});
    return verified ? "ok" : verified.error().message;
  }
};

TEST(SkillSignature, TrustsOnlyAnActiveKeyOfTheIssuerOverTheExactList) {
  constexpr char kUnknownKey[] = "无法识别 SkillHub 的内容签名，暂时无法安装";
  constexpr char kUntrusted[] = "无法确认 SkillHub 的内容签名，暂时无法安装";
  EXPECT_EQ(Signed().verify(), "ok");
  // Pairs the expected message with the change that should cause it. Changes to the payload or the
  // list without signing again break the match with the signature or the hash; the later ones
  // leave the statement alone and spoil the key.
  const std::vector<std::pair<std::string, std::function<void(Signed&)>>> cases{
      {"该版本尚未提供 SkillHub 内容签名，暂时无法安装",
       [](Signed& s) { s.signature.is_signed = false; }},
      {kBadSignature, [](Signed& s) { s.signature.payload += " "; }},
      {kBadSignature, [](Signed& s) { s.signature.payload = "{}"; }},
      {kBadSignature, [](Signed& s) { s.signature.signature.reset(); }},
      {kBadSignature, [](Signed& s) { s.list.files[0].sha256 = std::string(64, '0'); }},
      {kBadSignature,
       [](Signed& s) {
         // Signed again, so the signature itself is valid and just the stated count of 2 disagrees
         // with the one file.
         s.sign(json::to_text(
             SignedSkillPayload{content_hash(s.list.files), 2, "skillhub.test", "demo", "1.0.0"}));
       }},
      {kBadSignature,
       [](Signed& s) {
         // A valid signature too, but over another skill's slug: a statement cannot be carried
         // over from one skill to another.
         s.sign(json::to_text(
             SignedSkillPayload{content_hash(s.list.files), 1, "skillhub.test", "other", "1.0.0"}));
       }},
      {kUnknownKey, [](Signed& s) { s.keys.keys.clear(); }},
      {kUnknownKey, [](Signed& s) { s.signature.key_id = "k2"; }},
      {kUntrusted, [](Signed& s) { s.keys.keys[0].algorithm = "ed25519"; }},
      {kUntrusted, [](Signed& s) { s.keys.keys[0].status = "Active"; }},
      {kUntrusted, [](Signed& s) { s.keys.keys[0].issuer = "someone.else"; }},
      {kUntrusted, [](Signed& s) { s.keys.keys[0].public_key_raw_b64.pop_back(); }},
      {kUntrusted,
       [](Signed& s) { s.keys.keys[0].public_key_raw_b64 = encode_base64(std::string(31, 'a')); }},
      // 32 bytes that name no point of the curve are no key at all.
      {kUntrusted,
       [](Signed& s) {
         // Ed25519 stores a point as its y coordinate, low byte first, so these bytes say y = 2,
         // for which the curve has no x.
         std::string off_curve(32, '\0');
         off_curve[0] = 2;
         s.keys.keys[0].public_key_raw_b64 = encode_base64(off_curve);
       }},
      // The identity point is a point, but of small order: the strict check refuses it.
      {kBadSignature,
       [](Signed& s) {
         // Here the bytes say y = 1, which is the identity. It decodes, so the failure comes from
         // the signature check and carries a different message from the case above.
         std::string identity(32, '\0');
         identity[0] = 1;
         s.keys.keys[0].public_key_raw_b64 = encode_base64(identity);
       }},
      {kUntrusted,
       [](Signed& s) {
         // Copied before the status changes, so the list holds "k1" twice, first revoked and then
         // active. The later active entry does not make up for the first.
         auto active = s.keys.keys[0];
         s.keys.keys[0].status = "revoked";
         s.keys.keys.push_back(active);
       }},
  };
  for (const auto& [expected, spoil] : cases) {
    // Built anew for each case, so that no change carries over into the next.
    Signed subject;
    spoil(subject);
    // The capture has to start before `verify` and be fetched after it, as fetching also ends it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(subject.verify(), expected);
    const std::string logged = testing::internal::GetCapturedStderr();
    // A failed check of the statement, the key or the signature is told in a skill hub line.
    if (expected == kBadSignature || expected == kUntrusted) {
      EXPECT_TRUE(logged.starts_with("skill_hub ")) << logged;
    }
  }
}

TEST(SkillPackageYaml, DependenciesAndFrontMatter) {
  // The key's presence counts and not its value: an empty list is still a declaration.
  EXPECT_EQ(declares_dependencies("dependencies: []\n"), true);
  EXPECT_EQ(declares_dependencies("!!map\ndependencies: 1\n"), true);
  // A mapping without the key answers false; the texts below that are not one valid mapping answer
  // none.
  EXPECT_EQ(declares_dependencies("name: x\n"), false);
  EXPECT_EQ(declares_dependencies("- a\n- b\n"), std::nullopt);
  EXPECT_EQ(declares_dependencies(""), std::nullopt);
  EXPECT_EQ(declares_dependencies("a: [\n"), std::nullopt);
  EXPECT_EQ(declares_dependencies("dependencies: 1\n---\nname: x\n"), std::nullopt);
  // A key given twice in one mapping, at any depth, makes the text no valid YAML.
  EXPECT_EQ(declares_dependencies("dependencies: 1\ndependencies: 2\n"), std::nullopt);
  // Quoted or plain, `name` is the same key, so this is a duplicate as well.
  EXPECT_EQ(declares_dependencies("'name': x\nname: y\ndependencies: 1\n"), std::nullopt);
  EXPECT_EQ(declares_dependencies("tools:\n  git: 1\n  git: 2\ndependencies: 1\n"), std::nullopt);
  // An alias repeats a value and not a key, so it passes.
  EXPECT_EQ(declares_dependencies("a: &one {x: 1}\nb: *one\ndependencies: 1\n"), true);

  const FrontMatter front =
      read_front_matter("---\nname: Demo\ndescription: Does it\n---\n# Body\n");
  EXPECT_EQ(front.name, "Demo");
  EXPECT_EQ(front.description, "Does it");
  EXPECT_EQ(read_front_matter("# No front matter\n").name, std::nullopt);
  // Broken front matter gives no name and no error, just as a text without front matter does.
  EXPECT_EQ(read_front_matter("---\nname: [a\n---\n").name, std::nullopt);
  EXPECT_EQ(read_front_matter("---\nname: A\nname: B\n---\n").name, std::nullopt);
}

TEST(SkillRedirects, StayOnTheHubsHostsForFourHops) {
  const std::vector<std::string> hosts{"api.hub.test", "pkg.hub.test", "fast.hub.test"};
  const auto url = [](const char* text) { return *net::Url::parse(text); };
  std::vector<net::Url> chain{url("https://api.hub.test/a")};
  EXPECT_TRUE(skill_hub_redirect_policy(hosts, chain, url("http://pkg.hub.test:8080/x")));
  EXPECT_EQ(skill_hub_redirect_policy(hosts, chain, url("https://evil.test/x")).error().message,
            "SkillHub redirected outside its package hosts");
  // The whole host name must match, so a subdomain of a listed host is refused.
  EXPECT_FALSE(skill_hub_redirect_policy(hosts, chain, url("https://sub.pkg.hub.test/x")));
  // The chain starts with the first request, so four entries mean that the fourth redirect is
  // being asked for. With five it would be the fifth, which is refused.
  chain.resize(4, chain[0]);
  EXPECT_TRUE(skill_hub_redirect_policy(hosts, chain, url("https://fast.hub.test/x")));
  chain.push_back(chain[0]);
  EXPECT_EQ(skill_hub_redirect_policy(hosts, chain, url("https://fast.hub.test/x")).error().message,
            "too many SkillHub redirects");
}

TEST(SkillRecords, ReadTheServicesShapesStrictly) {
  EXPECT_TRUE(json::parse<ApiSkill>(R"({"slug":"a","iconUrl":null})"));
  // Null is accepted for an optional text such as the icon, but not for a count.
  EXPECT_FALSE(json::parse<ApiSkill>(R"({"slug":"a","downloads":null})"));
  EXPECT_FALSE(json::parse<ApiSkill>(R"({"slug":"a","labels":{"requires_api_key":true}})"));
  EXPECT_FALSE(json::parse<ApiSkill>(R"({"slug":"a","slug":"b"})"));
  EXPECT_FALSE(json::parse<ApiSkill>(R"({"slug":"a","publisher":{"verified":true}})"));
  EXPECT_FALSE(json::parse<ApiEnvelope>(R"({"code":0,"message":"","data":null})"));
  EXPECT_TRUE(json::parse<ApiSkillStats>("{}"));
  EXPECT_FALSE(
      json::parse<ApiSignatureResponse>(R"({"content_hash":"","key_id":"","payload":""})"));
  // In an owner record's array form the three names may end early; the fields after them may not.
  for (const auto& [text, length] :
       std::vector<std::pair<std::string, std::string>>{{R"(["a"])", "4"},
                                                        {R"(["a","n","d","i"])", "4"},
                                                        {R"(["a",null,"d","i","1.0.0"])", "5"}}) {
    // The length is the place of the first missing field. In the last row five values fill places
    // 0 to 4, so the checksum at place 5 is the one missed.
    EXPECT_THAT(json::parse<OwnerMarker>(text).error().message,
                testing::StartsWith("invalid length " + length + ","))
        << text;
  }
  // The times are read from their digits, in up to 128 bits.
  const auto marker_at = [](std::string_view time) {
    // The time is put in unquoted, so that a case can supply any token, valid or not. The doubled
    // braces are fmt's way to write one brace.
    const auto read = json::parse<OwnerMarker>(
        fmt::format(R"({{"id":"a","version":"1.0.0","checksum":"c","installedAtMs":{}}})", time));
    return read ? json::to_text(read->installed_at_ms) : read.error().message;
  };
  // The largest time is 2^128 - 1, and one more is out of range. For "1.7e12" the digits end after
  // the 1, so the error is about the "." found where a comma or brace is due.
  for (const auto& [time, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"1767000000000", "1767000000000"},
           {"0", "0"},
           {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
           {"340282366920938463463374607431768211456", "number out of range"},
           {"-1", "number out of range"},
           {R"("1767000000000")", "invalid number"},
           {"null", "invalid number"},
           {"01", "invalid number"},
           {"1.7e12", "expected `,` or `}`"},
       }) {
    EXPECT_THAT(marker_at(time), testing::StartsWith(outcome)) << time;
  }
  // Likewise 2.5 is read as 2, and the ".5" that is left over is what the error reports.
  EXPECT_THAT(json::parse<BackupRecord>(R"(["b",["a",null,null,null,"1.0.0","c",1],"removed",2.5])")
                  .error()
                  .message,
              testing::StartsWith("trailing characters"));
  const OwnerMarker marker{.id = "demo", .version = "1.0.0", .checksum = "c", .installed_at_ms = 1};
  EXPECT_EQ(json::to_text(marker),
            R"({"id":"demo","version":"1.0.0","checksum":"c","installedAtMs":1})");
  // A catalog skill writes its missing icon as null, whereas the marker above leaves the key out.
  EXPECT_EQ(json::to_text(CatalogSkill{}).find(R"("iconUrl":null)") != std::string::npos, true);
}

}  // namespace
}  // namespace pelmora::skills
