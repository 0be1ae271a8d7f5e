/*
 * Turns the JSON index of a patch package into a PatchIndex and back. Parsing works from the
 * outside in: the set of members, the header, the delta sources if the schema has them, then the
 * files, and the first fault ends it. Names, sizes and digests are checked as they are decoded, so
 * the code that applies a patch gets an index already within the limits. The helpers look members
 * up by name without testing for them, so strictObject must have run on the object first. Encoding
 * writes the same members but checks none of the values.
 */
#include "package/patch_index.h"

#include "base/quote.h"
#include "package/client_package.h"
#include "package/unpack.h"
#include "updater/json_decode.h"
#include "updater/json_writer.h"
#include "updater/strict_object.h"
#include "updater/text_forms.h"

namespace ulmor::package {

namespace {

namespace json = updater::json;

Status decodeText(const updater::MemberMap& members, std::string_view name, std::string& out) {
    return json::decodeValue(members.at(name), json::text(name, out));
}

Result<bool> decodeBoolean(const updater::MemberMap& members, std::string_view name) {
    const std::string& raw = members.at(name);
    // The map holds raw JSON text, so only the bare literals match; the number 1 is refused.
    if (raw == "true") return true;
    if (raw == "false") return false;
    return fail("member " + quote(name) + " is not true or false");
}

Result<std::uint64_t> decodeSize(const updater::MemberMap& members) {
    std::int64_t size = 0;
    if (auto st = json::decodeValue(members.at("size"), json::integer("size", size)); !st) return fail(st.error());
    // The sign is tested before the cast, and zero is allowed. The upper bound also keeps the
    // running sum in parse from overflowing and lets encodePatchIndex cast the size back to a
    // signed integer without loss.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxEntrySize) return fail("file size out of range");
    return static_cast<std::uint64_t>(size);
}

Result<PatchFile::From> decodeFrom(const updater::MemberMap& members, bool delta) {
    std::string from;
    if (auto st = decodeText(members, "from", from); !st) return fail(st.error());
    if (from == "patch") return PatchFile::From::Patch;
    if (from == "old") return PatchFile::From::Old;
    // In an index of the plain schema the word "delta" falls through to the same error as an
    // unknown word, since such an index has no sources to read from.
    if (from == "delta" && delta) return PatchFile::From::Delta;
    return fail("unknown source kind " + quote(from));
}

std::string_view fromText(PatchFile::From from) {
    switch (from) {
        case PatchFile::From::Patch: return "patch";
        case PatchFile::From::Old: return "old";
        case PatchFile::From::Delta: return "delta";
    }
    // Reached only by a value outside the enumeration; decodeFrom does not produce one.
    return "";
}

// An old source among the shared data or the files the launcher wrote into
// the old tree would copy the player's own files, or the old release's
// private key, into the new release; none of them is the old package's.
Status checkOldSource(const std::string& source) {
    if (isInSharedData(source) || isLauncherWrittenFile(source)) {
        return fail("old source " + quote(source) + " is not a file of the old package");
    }
    return {};
}

// A patch source names an entry under the files folder; an old source a
// file of the old release. Both are release names, so both pass the rules,
// and no new name lies where the shared data folder is linked in.
Status checkNames(const PatchFile& file) {
    if (auto st = admitName(file.name); !st) return st;
    if (auto st = admitName(file.source); !st) return st;
    if (isInSharedData(file.name)) return fail("name " + quote(file.name) + " lies in the shared data folder");
    // An old source is a path in the old tree and is done here. What remains, Patch and Delta
    // alike, names an entry of the package and must lie under the files folder.
    if (file.from == PatchFile::From::Old) return checkOldSource(file.source);
    if (!file.source.starts_with(kPatchFilesFolder)) {
        return fail("patch source " + quote(file.source) + " lies outside " + quote(kPatchFilesFolder));
    }
    return {};
}

// The order matters in two places: the name is decoded before the digest so that the digest's
// error can quote it, and the source kind before checkNames, which branches on it. For a delta,
// size and sha256 describe the rebuilt file, not the stream stored in the package.
Result<PatchFile> decodeFile(std::string_view raw, bool delta) {
    auto members = updater::strictObject(raw, {"name", "size", "sha256", "executable", "from", "source"});
    if (!members) return fail(members.error());
    PatchFile file;
    if (auto st = decodeText(*members, "name", file.name); !st) return fail(st.error());
    auto size = decodeSize(*members);
    if (!size) return fail(size.error());
    file.size = *size;
    if (auto st = decodeText(*members, "sha256", file.sha256); !st) return fail(st.error());
    if (!updater::isDigestText(file.sha256)) return fail("invalid SHA-256 of " + quote(file.name));
    auto executable = decodeBoolean(*members, "executable");
    if (!executable) return fail(executable.error());
    file.executable = *executable;
    auto from = decodeFrom(*members, delta);
    if (!from) return fail(from.error());
    file.from = *from;
    if (auto st = decodeText(*members, "source", file.source); !st) return fail(st.error());
    if (auto st = checkNames(file); !st) return fail(st.error());
    return file;
}

Status decodeHeader(const updater::MemberMap& members, PatchIndex& index) {
    std::string schema;
    if (auto st = decodeText(members, "schema", schema); !st) return st;
    if (schema != kPatchSchema && schema != kDeltaSchema) return fail("unsupported schema " + quote(schema));
    // parse relies on this flag to decide whether sources must be present and whether a file may
    // be a delta.
    index.delta = schema == kDeltaSchema;
    if (auto st = decodeText(members, "old_version", index.oldVersion); !st) return st;
    if (!updater::isVersionText(index.oldVersion)) return fail("invalid old version");
    if (auto st = decodeText(members, "old_sha256", index.oldSha256); !st) return st;
    // Only the form of the version and digest is checked here; applyPatch compares them with the
    // release it starts from.
    if (!updater::isDigestText(index.oldSha256)) return fail("invalid old SHA-256");
    return {};
}

Result<DeltaSource> decodeSource(std::string_view raw) {
    auto members = updater::strictObject(raw, {"name", "size"});
    if (!members) return fail(members.error());
    DeltaSource source;
    if (auto st = decodeText(*members, "name", source.name); !st) return fail(st.error());
    auto size = decodeSize(*members);
    if (!size) return fail(size.error());
    source.size = *size;
    if (auto st = admitName(source.name); !st) return fail(st.error());
    if (auto st = checkOldSource(source.name); !st) return fail(st.error());
    return source;
}

Status decodeSources(const updater::MemberMap& members, PatchIndex& index) {
    auto elements = json::rawElements(members.at("sources"));
    if (!elements) return fail(elements.error());
    if (elements->size() > kMaxPackageEntries) return fail("too many delta sources");
    // List order must be kept, because a copy operation names its source by position: source 2 is
    // the third element here.
    for (const std::string_view raw : *elements) {
        auto source = decodeSource(raw);
        if (!source) return fail(source.error());
        index.sources.push_back(*std::move(source));
    }
    return {};
}

// The schema decides which members the index must have, so it is read first.
Result<updater::MemberMap> indexMembers(std::string_view text) {
    auto members = updater::strictObject(text, {"schema", "old_version", "old_sha256", "files"});
    // Finding the schema's name somewhere in the text is only a hint that the longer member list
    // is worth a try. Without it the first error stands. The decoded schema has the last word, in
    // parse.
    if (members || !text.contains(kDeltaSchema)) return members;
    return updater::strictObject(text, {"schema", "old_version", "old_sha256", "sources", "files"});
}

Result<PatchIndex> parse(std::string_view text) {
    auto members = indexMembers(text);
    if (!members) return fail(members.error());
    PatchIndex index;
    if (auto st = decodeHeader(*members, index); !st) return fail(st.error());
    // Catches both ways the two attempts of indexMembers can let a wrong shape through: a delta
    // index without sources, which passes the short list, and a plain index with sources whose
    // text mentions the delta schema elsewhere, which passes the long one.
    if (index.delta != (members->find("sources") != nullptr)) return fail("member \"sources\" does not fit the schema");
    if (index.delta) {
        if (auto st = decodeSources(*members, index); !st) return fail(st.error());
    }
    auto elements = json::rawElements(members->at("files"));
    if (!elements) return fail(elements.error());
    if (elements->size() > kMaxPackageEntries) return fail("too many files");
    std::uint64_t total = 0;
    for (const std::string_view raw : *elements) {
        auto file = decodeFile(raw, index.delta);
        if (!file) return fail(file.error());
        total += file->size;  // each at most 2 GiB: no overflow in 20000 steps
        // Tested after each file, so decoding stops at the first one that takes the sum past the
        // limit; a sum equal to it is admitted.
        if (total > kMaxPackageSize) return fail("release exceeds install limit");
        index.files.push_back(*std::move(file));
    }
    return index;
}

}  // namespace

Result<PatchIndex> parsePatchIndex(std::string_view text) {
    auto index = parse(text);
    // The added context tells where a general message such as "file size out of range" comes from.
    if (!index) return fail(Error::wrap("patch index", index.error()));
    return index;
}

// The caller must supply a consistent index: a file of kind Delta while index.delta is false is
// written out, but parsePatchIndex would refuse the result.
std::string encodePatchIndex(const PatchIndex& index) {
    json::Writer w;
    w.beginObject()
        .member("schema", index.delta ? kDeltaSchema : kPatchSchema)
        .member("old_version", index.oldVersion)
        .member("old_sha256", index.oldSha256);
    // Sources are written only under the delta schema, as parse demands; with the flag unset,
    // entries in index.sources are left out.
    if (index.delta) {
        w.key("sources").beginArray();
        for (const DeltaSource& source : index.sources) {
            w.beginObject()
                .member("name", source.name)
                .member("size", static_cast<std::int64_t>(source.size))
                .endObject();
        }
        w.endArray();
    }
    w.key("files").beginArray();
    for (const PatchFile& file : index.files) {
        w.beginObject()
            .member("name", file.name)
            .member("size", static_cast<std::int64_t>(file.size))
            .member("sha256", file.sha256)
            .key("executable")
            .boolean(file.executable)
            .member("from", fromText(file.from))
            .member("source", file.source)
            .endObject();
    }
    return w.endArray().endObject().take();
}

}  // namespace ulmor::package
