/*
 * Turns a release's file record into text and back, and keeps that text beside the release folder.
 * Writing goes from encodeReleaseFiles to a staged file and then a rename. Reading goes through
 * readScratchFile into decodeReleaseFiles, which cuts the text into lines and hands each to a
 * small parser; a nullopt from one of them refuses the whole record. readReleaseFiles drops the
 * reason and also compares the record with the release asked for.
 */
#include "cmd/ulmor-launcher/release_files.h"

#include <charconv>
#include <set>
#include <utility>

#include "cmd/ulmor-launcher/scratch_file.h"
#include "package/version_number.h"
#include "platform/fs.h"
#include "updater/text_forms.h"

namespace ulmor::launcher {

namespace {

constexpr std::string_view kHeader = "ulmor release files 1";
constexpr char kInvalid[] = "invalid release file record";
constexpr char kHexDigits[] = "0123456789abcdef";

// Digits are filled from the right, four bits at a time, over a string of zeros, so the width
// stays eight: 0x1A2B gives "00001a2b".
std::string crcText(std::uint32_t crc) {
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<std::size_t>(i)] = kHexDigits[crc & 0xF];
    return text;
}

std::optional<std::uint32_t> parseCrc(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    std::uint32_t crc = 0;
    for (const char c : text) {
        // The length 16 leaves out the array's closing NUL, so a NUL byte in the text is no digit;
        // nor are upper-case letters.
        const char* digit = std::char_traits<char>::find(kHexDigits, 16, c);
        if (digit == nullptr) return std::nullopt;
        crc = crc << 4 | static_cast<std::uint32_t>(digit - kHexDigits);
    }
    return crc;
}

std::optional<std::uint64_t> parseSize(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // from_chars stops at the first character that is no digit and still reports success, so "12x"
    // is caught only by comparing `end`; a number beyond 64 bits shows in `error`.
    if (error != std::errc{} || end != text.data() + text.size() || size > package::kMaxEntrySize) return std::nullopt;
    return size;
}

// The text up to the next space; the rest stays in `line`.
std::string_view takeField(std::string_view& line) {
    const std::size_t space = line.find(' ');
    // With no space left the whole rest is the field and `line` becomes empty, so a line cut short
    // yields an empty next field, which parseSize and parseCrc refuse.
    if (space == std::string_view::npos) return std::exchange(line, {});
    const std::string_view field = line.substr(0, space);
    line.remove_prefix(space + 1);
    return field;
}

// The lines of the text, each of which ends with a line break.
std::optional<std::vector<std::string_view>> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<Installed> parseRelease(std::string_view line) {
    const std::string_view version = takeField(line);
    if (!package::versionNumber(version) || !updater::isDigestText(line)) return std::nullopt;
    return Installed{std::string(version), std::string(line)};
}

// A name may hold spaces, so it is the rest of the line.
std::optional<package::WrittenFile> parseFile(std::string_view line) {
    // Separate statements, because each call moves `line` on: "5 0000001f a b.txt" gives 5, then
    // 0x1f, and leaves "a b.txt" as the name.
    const auto size = parseSize(takeField(line));
    const auto crc = parseCrc(takeField(line));
    if (!size || !crc) return std::nullopt;
    std::string name(line);
    if (!package::admitName(name)) return std::nullopt;
    return package::WrittenFile{std::move(name), *size, *crc};
}

}  // namespace

std::string encodeReleaseFiles(const ReleaseFiles& record) {
    std::string text = std::string(kHeader) + "\n" + record.release.Version + " " + record.release.SHA256 + "\n";
    for (const auto& file : record.files) {
        text += std::to_string(file.size) + " " + crcText(file.crc32) + " " + file.name + "\n";
    }
    return text;
}

Result<ReleaseFiles> decodeReleaseFiles(std::string_view text) {
    const auto lines = linesOf(text);
    if (!lines || lines->size() < 2 || (*lines)[0] != kHeader) return fail(kInvalid);
    // At least two lines are certain by now, so the subtraction cannot wrap.
    if (lines->size() - 2 > package::kMaxPackageEntries) return fail(kInvalid);
    auto release = parseRelease((*lines)[1]);
    if (!release) return fail(kInvalid);
    ReleaseFiles record{std::move(*release), {}};
    std::set<std::string, std::less<>> names;
    for (std::size_t i = 2; i < lines->size(); ++i) {
        auto file = parseFile((*lines)[i]);
        if (!file || !names.insert(file->name).second) return fail(kInvalid);
        record.files.push_back(std::move(*file));
    }
    return record;
}

std::string releaseFilesPath(std::string_view releaseRoot, std::string_view version) {
    return platform::joinPath({releaseRoot, std::string(version) + std::string(kReleaseFilesSuffix)});
}

Status writeReleaseFiles(std::string_view releaseRoot, std::string_view stageDirectory, const ReleaseFiles& record) {
    const std::string staged = platform::joinPath({stageDirectory, "release.files"});
    // The rename comes only after a complete write, so a failed write leaves an earlier record as
    // it was.
    if (auto written = platform::writeFile(staged, encodeReleaseFiles(record), 0600); !written) return written;
    return platform::renameRetrying(staged, releaseFilesPath(releaseRoot, record.release.Version));
}

std::optional<ReleaseFiles> readReleaseFiles(std::string_view releaseRoot, const Installed& release) {
    const auto text = readScratchFile(releaseFilesPath(releaseRoot, release.Version), kMaxReleaseFilesSize);
    if (!text) return std::nullopt;
    auto record = decodeReleaseFiles(*text);
    // The file's name proves nothing about its content: the same version with another package
    // digest counts as no record.
    if (!record || record->release.Version != release.Version || record->release.SHA256 != release.SHA256) {
        return std::nullopt;
    }
    return *std::move(record);
}

}  // namespace ulmor::launcher
