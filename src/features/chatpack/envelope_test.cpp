/*
 * Checks the sealed package from both sides: what `encrypt_package` writes is opened by
 * `unpack_encrypted` and by the `age` and `tar` programs, and what those programs make is unpacked
 * here. Archives that the program itself would not write are put together byte by byte with
 * `tar_header`, `tar_file` and `pax_entry` and sealed with `seal_bytes`, so that they pass
 * decryption and reach the checks on entries. Failures are compared by their message, mostly
 * together with the state of the staging folder. The tests need a shell with `age`, `age-keygen`,
 * `script` and `tar`, and the memory test reads Linux's `/proc`.
 */
#include "features/chatpack/envelope.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/platform/files.h"
#include "features/chatpack/payload.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::chatpack {
namespace {

constexpr std::string_view kPassword = "correct horse";
// Passed both as the cost to seal with and as the most that opening accepts, so the round trips
// also show that a cost equal to the limit is allowed.
constexpr int kQuick = 10;
// 136 bytes: 9 for the folder, 120 letters, 3 for one Chinese character and 4 for the extension.
// That is over tar's 100-byte name field, so a long-name entry is needed.
const std::string kLongName = "portable/" + std::string(120, 'n') + "\xe4\xb8\xad.txt";

std::string quoted(const Path& path) {
  // Single quotes keep the shell from touching spaces and most other characters; a path that
  // itself holds a single quote would break out of them.
  return "'" + to_utf8(path) + "'";
}

/// Runs a shell command line; true when it exits with 0.
bool shell(const std::string& line) {
  return std::system(line.c_str()) == 0;
}

/// Runs `age` with `arguments` on a terminal of its own, since it reads a passphrase only there.
bool age_on_terminal(const std::string& arguments, int passphrases) {
  std::string input;
  // The doubled backslash leaves a literal \n in the command line, which the shell's `printf`
  // turns into the Enter key after each passphrase.
  for (int i = 0; i < passphrases; ++i) input += fmt::format("{}\\n", kPassword);
  // With `-e`, `script` passes on the exit status of `age`; without it a failed run would look
  // like a success. The single quotes around paths survive inside the double quotes and are
  // resolved by the inner shell.
  return shell(
      fmt::format("printf '{}' | script -qec \"age {}\" /dev/null > /dev/null", input, arguments));
}

/// The relative paths and contents of every file below `root`.
std::map<std::string, std::string> files_below(const Path& root) {
  // Uses the same listing as sealing, so folders without files do not show up, and the map makes
  // comparisons independent of order.
  std::map<std::string, std::string> files;
  for (const PayloadFile& file : must(list_payload_files(root))) {
    std::ifstream in(file.full, std::ios::binary);
    files[portable_path(file.relative)] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Covers the shapes that sealing treats differently. The blob's 200,000 bytes span several 64 KiB
// reads and leave 320 bytes in their last tar block, so 192 zeros of padding follow. Besides it
// there are a name beyond 100 bytes, an empty file, whose entry is a header alone, and a folder
// without files.
void write_payload(const TempDir& dir) {
  dir.write("payload/manifest.json", "{}");
  dir.write("payload/blobs/" + std::string(64, 'a'), std::string(200'000, 'b'));
  dir.write("payload/" + kLongName, "long");
  dir.write("payload/portable/events.jsonl", "");
  std::filesystem::create_directories(dir / "payload/empty");
}

TEST(ChatPackageEnvelope, SealsAndOpensAPayload) {
  const TempDir dir;
  write_payload(dir);
  must(encrypt_package(dir / "payload", dir / "package", kPassword, kQuick));
  must(unpack_encrypted(dir / "package", dir / "out/payload", kPassword, kQuick));
  EXPECT_EQ(files_below(dir / "out/payload"), files_below(dir / "payload"));
  // Only files get an entry, so an empty folder is lost on the way.
  EXPECT_FALSE(std::filesystem::exists(dir / "out/payload/empty"));

  // Sealing again replaces the file; an empty payload holds only the end marker.
  std::filesystem::remove_all(dir / "payload");
  std::filesystem::create_directories(dir / "payload");
  must(encrypt_package(dir / "payload", dir / "package", kPassword, kQuick));
  must(unpack_encrypted(dir / "package", dir / "empty", kPassword, kQuick));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
}

TEST(ChatPackageEnvelope, TheRealAgeAndTarOpenOurPackage) {
  const TempDir dir;
  write_payload(dir);
  must(encrypt_package(dir / "payload", dir / "package", kPassword, kQuick));
  // Opening asks for the passphrase once; sealing with `-p` asks a second time to confirm it,
  // hence the 2 in the test further down.
  ASSERT_TRUE(age_on_terminal(
      fmt::format("-d -o {} {}", quoted(dir / "package.tar"), quoted(dir / "package")), 1));
  std::filesystem::create_directories(dir / "extracted");
  ASSERT_TRUE(shell(
      fmt::format("tar -xf {} -C {}", quoted(dir / "package.tar"), quoted(dir / "extracted"))));
  EXPECT_EQ(files_below(dir / "extracted"), files_below(dir / "payload"));
  // Entries in component order: blobs, then the manifest, then the portable folder.
  EXPECT_TRUE(
      shell(fmt::format("tar -tf {} | head -2 | tr '\\n' ' ' | grep -qx 'blobs/{} manifest.json '",
                        quoted(dir / "package.tar"), std::string(64, 'a'))));
}

/// The decrypted archive of a sealed package.
std::string opened_archive(const Path& package) {
  auto file = must(platform::File::open(package));
  auto reader = must(AgeReader::open([&](std::span<char> buffer) { return file.read(buffer); },
                                     kPassword, kQuick));
  // The loop ends at a count of 0, which the reader gives only after verifying the last chunk, so
  // a cut stream cannot pass for a short archive.
  std::string plain;
  std::array<char, 4096> buffer;
  while (const std::size_t count = must(reader.read(buffer))) plain.append(buffer.data(), count);
  return plain;
}

TEST(ChatPackageEnvelope, WritesGnuTarHeadersByteForByte) {
  const TempDir dir;
  // The 100th byte of the long name falls inside its Chinese character.
  const std::string long_name = "portable/" + std::string(90, 'n') + "\xe4\xb8\xad.txt";
  dir.write("payload/a", "x");
  dir.write("payload/" + long_name, "long");
  must(encrypt_package(dir / "payload", dir / "package", kPassword, kQuick));
  const std::string plain = opened_archive(dir / "package");
  // Six blocks and the end marker: header and data of `a` in blocks 0 and 1, the long-name entry
  // in 2 and 3, the long file's own header and data in 4 and 5. Any extra or missing padding
  // shifts this total of 4096.
  ASSERT_EQ(plain.size(), 6 * 512 + 1024);
  EXPECT_EQ(plain.substr(6 * 512), std::string(1024, '\0'));

  const auto header = [&](std::size_t block) { return plain.substr(block * 512, 512); };
  const auto field = [](const std::string& block, std::size_t at, std::size_t width) {
    return block.substr(at, width);
  };
  // Works the checksum out again from the finished header: the stored digits are first put back to
  // spaces, as they were when the sum was taken.
  const auto checksum = [](std::string block) {
    block.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    return fmt::format("{:07o}", sum) + '\0';
  };
  using namespace std::string_literals;
  const std::string file = header(0);
  EXPECT_EQ(file.substr(0, 2), "a\0"s);
  EXPECT_EQ(field(file, 100, 8), "0000600\0"s);
  // User and group id stay zero bytes in a file's header instead of octal zeros.
  EXPECT_EQ(field(file, 108, 16), std::string(16, '\0'));
  EXPECT_EQ(field(file, 124, 12), "00000000001\0"s);
  EXPECT_EQ(field(file, 136, 12), "00000000000\0"s);
  EXPECT_EQ(field(file, 148, 8), checksum(file));
  EXPECT_EQ(file[156], '\0');
  EXPECT_EQ(field(file, 257, 8), "ustar  \0"s);
  EXPECT_EQ(plain.substr(512, 512), "x" + std::string(511, '\0'));

  const std::string link = header(2);
  EXPECT_EQ(field(link, 0, 14), "././@LongLink\0"s);
  EXPECT_EQ(field(link, 100, 8), "0000644\0"s);
  // The name has 106 bytes and its NUL makes 107, which is 153 in octal.
  EXPECT_EQ(field(link, 124, 12), fmt::format("{:011o}", long_name.size() + 1) + '\0');
  EXPECT_EQ(link[156], 'L');
  EXPECT_EQ(field(link, 148, 8), checksum(link));
  EXPECT_EQ(plain.substr(3 * 512, long_name.size() + 1), long_name + '\0');
  const std::string named = header(4);
  // The character at bytes 99 to 101 would be split at 100, so the field holds 99 bytes and a NUL.
  EXPECT_EQ(field(named, 0, 100), long_name.substr(0, 99) + '\0');
  EXPECT_EQ(named[156], '\0');
  EXPECT_EQ(field(named, 148, 8), checksum(named));
}

TEST(ChatPackageEnvelope, OpensWhatTarAndTheRealAgeMade) {
  const ScryptCost cost = measure_scrypt_cost();
  EXPECT_GE(cost.seal_log_n, 10);
  EXPECT_EQ(cost.max_log_n, cost.seal_log_n + 4);
  // Long names as pax records and as GNU's long-name entries.
  for (const std::string_view format : {"pax", "gnu"}) {
    const TempDir dir;
    write_payload(dir);
    // Files are named one by one from inside the payload folder: archiving `.` would add folder
    // entries and a leading `./`, and unpacking refuses both.
    ASSERT_TRUE(
        shell(fmt::format("cd {} && tar --format={} -cf ../made.tar manifest.json blobs/{} '{}'",
                          quoted(dir / "payload"), format, std::string(64, 'a'), kLongName)));
    ASSERT_TRUE(age_on_terminal(
        fmt::format("-p -o {} {}", quoted(dir / "made.age"), quoted(dir / "made.tar")), 2));
    // `age` picks its own scrypt cost, so the measured limit is passed; `kQuick` would refuse a
    // cost above 10.
    must(unpack_encrypted(dir / "made.age", dir / "out", kPassword, cost.max_log_n));
    auto expected = files_below(dir / "payload");
    // The command above does not pack this file.
    expected.erase("portable/events.jsonl");
    EXPECT_EQ(files_below(dir / "out"), expected) << format;
  }
}

/// A tar entry's header in the ustar form, with the checksum.
std::string tar_header(std::string_view name, std::uint64_t size, char type = '0',
                       std::string_view link = {}) {
  std::string header(512, '\0');
  auto put = [&](std::size_t at, std::string_view text) { header.replace(at, text.size(), text); };
  put(0, name.substr(0, 100));
  put(100, "0000644");
  // `size` is only what the header claims. Callers may let less data follow, which is how the
  // oversized and the cut-off entries are made.
  put(124, fmt::format("{:011o}", size));
  put(136, "00000000000");
  header[156] = type;
  put(157, link);
  // The literal is in two parts because "\000" in one piece would be read as a single octal
  // escape.
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  put(148, "        ");
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  // Six digits, a NUL and the space left over from the line that blanked the field: another common
  // layout than the seven digits and a NUL that the sealing code writes.
  put(148, fmt::format("{:06o}", sum));
  header[154] = '\0';
  return header;
}

std::string tar_file(std::string_view name, std::string_view data) {
  std::string entry = tar_header(name, data.size()) + std::string(data);
  // Rounds up to whole blocks: a header with one data byte is 513 long and grows to 1024, while a
  // header alone stays at 512.
  entry.resize((entry.size() + 511) / 512 * 512, '\0');
  return entry;
}

const std::string kEnd(1024, '\0');

/// Pax records for the entry after them: "<length> <key>=<value>\n" each.
std::string pax_entry(std::string_view records) {
  // A record's length counts itself, the space and the newline: "12 size=600\n" is 12 bytes long.
  std::string entry = tar_header("PaxHeader", records.size(), 'x') + std::string(records);
  entry.resize((entry.size() + 511) / 512 * 512, '\0');
  return entry;
}

// Encrypts the bytes as they are, past the payload listing and the tar writer, so that an archive
// can hold what those would never produce.
void seal_bytes(const Path& path, std::string_view bytes) {
  auto file = must(platform::File::create(path));
  auto writer = must(AgeWriter::begin(kPassword, kQuick,
                                      [&](std::string_view chunk) { return file.write(chunk); }));
  must(writer.write(bytes));
  must(writer.finish());
}

TEST(ChatPackageEnvelope, HostileArchivesLeaveStagingEmpty) {
  std::string many;
  // Runs up to and including 20000, so it makes 20,001 entries.
  for (int i = 0; i <= 20000; ++i) many += tar_file(fmt::format("f{}", i), "");
  // Some cases put a valid file ahead of the bad entry, so that something has been unpacked and
  // must be removed again. In the pax case the real 600 bytes fill two blocks although the header
  // says 0. The oversized entry claims one byte more than 2 GiB and brings no data, so only a
  // check of the declared size can give its message.
  const std::pair<std::string, std::string_view> cases[] = {
      {tar_header("dir/", 0, '5') + kEnd, "chat transfer payload contains a non-file entry"},
      {tar_header("link", 0, '2', "/etc/passwd") + kEnd,
       "chat transfer payload contains a non-file entry"},
      {tar_file("a", "x") + tar_header("hard", 0, '1', "a") + kEnd,
       "chat transfer payload contains a non-file entry"},
      // Every type but a regular file's, also those a tar reader may take for one or skip.
      {tar_header("contiguous", 0, '7') + kEnd, "chat transfer payload contains a non-file entry"},
      {tar_header("pax_global_header", 512, 'g') + std::string(512, '\0') + tar_file("a", "x") +
           kEnd,
       "chat transfer payload contains a non-file entry"},
      {tar_header("volume", 0, 'V') + tar_file("a", "x") + kEnd,
       "chat transfer payload contains a non-file entry"},
      {tar_header("unknown", 0, 'Z') + kEnd, "chat transfer payload contains a non-file entry"},
      // A pax size stands for the header's, and the entry after that data is still seen.
      {pax_entry("12 size=600\n") + tar_header("sized", 0) + std::string(1024, 'd') +
           tar_header("contiguous", 0, '7') + kEnd,
       "chat transfer payload contains a non-file entry"},
      {tar_header("pax_global_header", 0, 'g') + kEnd,
       "chat transfer payload contains a non-file entry"},
      {tar_header("fifo", 0, '6') + kEnd, "chat transfer payload contains a non-file entry"},
      {tar_header("device", 0, '3') + kEnd, "chat transfer payload contains a non-file entry"},
      {tar_file("../escape", "x") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_file("a/../../escape", "x") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_file("/etc/escape", "x") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_file("\\escape", "x") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_file("C:escape", "x") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_file("./hidden", "x") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_file("a/b", "x") + tar_file("a//b", "y") + kEnd,
       "chat transfer payload contains an unsafe or duplicate path"},
      {tar_header("bomb", (std::uint64_t{2} << 30) + 1) + kEnd,
       "chat transfer payload contains an oversized file"},
      {many + kEnd, "chat transfer payload contains too many files"},
      {tar_header("short", 4096) + std::string(512, 'x'),
       "chat transfer payload ended unexpectedly"},
  };
  for (const auto& [archive, message] : cases) {
    const TempDir dir;
    seal_bytes(dir / "package", archive);
    EXPECT_EQ(failure_of(unpack_encrypted(dir / "package", dir / "staging", kPassword, kQuick)),
              message)
        << archive.substr(0, 100);
    // `is_empty` throws for a missing folder, so this also shows that the folder is still there.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "staging")) << message;
  }
}

TEST(ChatPackageEnvelope, RefusesWrongPasswordsAndDamagedFiles) {
  const TempDir dir;
  write_payload(dir);
  must(encrypt_package(dir / "payload", dir / "package", kPassword, kQuick));
  const std::string sealed = dir.read("package");

  const auto wrong = unpack_encrypted(dir / "package", dir / "a", "wrong password", kQuick);
  EXPECT_EQ(failure_of(wrong), "chat transfer password is incorrect or the file is damaged");
  EXPECT_FALSE(wrong.error().cause.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "a"));
  // A limit of 9 against a package sealed at 10: too high a cost gives the same message as a wrong
  // password, even with the right one.
  EXPECT_EQ(failure_of(unpack_encrypted(dir / "package", dir / "b", kPassword, kQuick - 1)),
            "chat transfer password is incorrect or the file is damaged");
  EXPECT_EQ(failure_of(unpack_encrypted(dir.write("plain.tar", tar_file("a", "x") + kEnd),
                                        dir / "c", kPassword, kQuick)),
            "invalid encrypted chat transfer");
  // The first 40 bytes end inside the age header.
  EXPECT_EQ(failure_of(unpack_encrypted(dir.write("cut-header", sealed.substr(0, 40)), dir / "d",
                                        kPassword, kQuick)),
            "invalid encrypted chat transfer");
  // Sealed for a key rather than a passphrase, the file is one that no password unlocks.
  ASSERT_TRUE(
      shell(fmt::format("age-keygen -o {0} 2>/dev/null && age -r \"$(age-keygen -y {0})\" "
                        "-o {1} {2}",
                        quoted(dir / "key"), quoted(dir / "for-key"), quoted(dir / "plain.tar"))));
  EXPECT_EQ(failure_of(unpack_encrypted(dir / "for-key", dir / "g", kPassword, kQuick)),
            "chat transfer password is incorrect or the file is damaged");
  // The archive takes 205,312 bytes, so the cut falls into the fourth 64 KiB chunk. The blob comes
  // first in the archive, and part of it may be on disk by then, which makes the check for an
  // empty folder below worthwhile.
  const auto cut = unpack_encrypted(dir.write("cut-body", sealed.substr(0, sealed.size() - 100)),
                                    dir / "e", kPassword, kQuick);
  EXPECT_THAT(failure_of(cut), ::testing::HasSubstr("truncated"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "e"));
  EXPECT_TRUE(
      unpack_encrypted(dir / "missing", dir / "f", kPassword, kQuick).error().is_not_found());
}

/// The most memory that the process has held since the last `reset_peak_memory`, in KiB.
std::uint64_t peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number after the label comes with blanks before it and a unit behind; `stoull` skips the
    // first and stops at the second.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

void reset_peak_memory() {
  // On Linux, writing 5 here sets the peak back to what the process holds now.
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(ChatPackageEnvelope, PackagesOpenedAtOnceDeriveTheirKeysAFewAtATime) {
  const TempDir dir;
  dir.write("payload/portable/events.jsonl", "{}\n");
  constexpr int kCostly = 16;  // 64 MiB for each key.
  must(encrypt_package(dir / "payload", dir / "package", kPassword, kCostly));
  const auto peak_opening = [&](int count) {
    reset_peak_memory();
    // Directly after the reset the peak equals current use, so the difference is what the openings
    // added.
    const std::uint64_t before = peak_memory_kib();
    {
      // The inner block joins the threads at its end, so the peak is read after the last opening
      // is done. Each thread copies `i`, since the loop moves on while it runs, and unpacks into a
      // folder of its own.
      std::vector<std::jthread> openings;
      for (int i = 0; i < count; ++i) {
        openings.emplace_back([&dir, count, i] {
          must(unpack_encrypted(dir / "package", dir / fmt::format("out-{}-{}", count, i),
                                kPassword, kCostly));
        });
      }
    }
    return peak_memory_kib() - before;
  };
  const std::uint64_t one = peak_opening(1);
  // A little under the 65,536 KiB of one key. It proves that the measurement notices a derivation
  // at all; otherwise the comparison of eight openings with three times this value would mean
  // nothing.
  EXPECT_GT(one, 60'000u);
  // Eight chats that a phone sent at once are previewed together.
  EXPECT_LT(peak_opening(8), 3 * one);
}

TEST(ChatPackageEnvelope, ChecksPasswordAndFoldersFirst) {
  const TempDir dir;
  write_payload(dir);
  // Seven characters with both spaces counted, one short of the minimum.
  const std::string seven_spaced = " abcde ";
  EXPECT_EQ(failure_of(encrypt_package(dir / "payload", dir / "p", seven_spaced, kQuick)),
            "chat transfer password must contain at least 8 characters");
  // The package does not exist either, so this message shows that the password is checked before
  // the file is opened.
  EXPECT_EQ(failure_of(unpack_encrypted(dir / "nothing", dir / "s", seven_spaced, kQuick)),
            "chat transfer password must contain at least 8 characters");
  EXPECT_FALSE(dir.has("p"));
  const std::string eight_chinese =
      "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8"
      "\xad";
  must(encrypt_package(dir / "payload", dir / "p", eight_chinese, kQuick));

  dir.write("busy/kept", "mine");
  EXPECT_EQ(failure_of(unpack_encrypted(dir / "p", dir / "busy", eight_chinese, kQuick)),
            "chat transfer staging directory is not empty");
  // The refusal comes before the part whose failures empty the folder, so what was there stays.
  EXPECT_EQ(dir.read("busy/kept"), "mine");

  std::filesystem::create_symlink("/etc", dir / "payload/portable/link");
  EXPECT_EQ(failure_of(encrypt_package(dir / "payload", dir / "q", kPassword, kQuick)),
            "chat transfer payload contains a symbolic link");
  // The link is found while the payload is listed, before the output is created.
  EXPECT_FALSE(dir.has("q"));
}

}  // namespace
}  // namespace pelmora::chatpack
