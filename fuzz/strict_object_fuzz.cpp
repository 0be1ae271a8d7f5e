// The strict JSON reader, strictObject and the lenient record decoder on
// arbitrary bytes. Checks, besides "no crash, no sanitizer report":
// - strictObject succeeds only with exactly the allowed names, and every
//   raw value it returns is itself one whole JSON value;
// - whatever strictObject accepts, the streaming reader reads to its end;
// - the decoder never accepts what the reader refuses.
// Seeds (corpus/strict_object/): an envelope and a manifest payload made by
// the test signer (updater/tests/support), a nested object, a repeated
// name, an object with trailing data, and a deep bracket run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/json_decode.h"
#include "updater/json_reader.h"
#include "updater/strict_object.h"

namespace {

using namespace ulmor::updater;

bool readsWhole(std::string_view data) {
    json::Reader r(data);
    if (!r.rawValue()) return false;
    auto end = r.next();
    return end && end->kind == json::Kind::End;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    // Token by token to the end or the first error; the error is sticky.
    {
        json::Reader r(data);
        for (;;) {
            auto t = r.next();
            if (!t) {
                check(r.failed());
                check(!r.next());
                break;
            }
            if (t->kind == json::Kind::End) break;
            (void)r.more();
        }
    }
    const bool whole = readsWhole(data);

    for (const auto& names :
         {std::initializer_list<std::string_view>{"schema", "payload", "signature"},
          std::initializer_list<std::string_view>{"a", "b"}, std::initializer_list<std::string_view>{}}) {
        auto members = strictObject(data, names);
        if (!members) continue;
        check(whole);
        check(members->size() == names.size());
        for (std::string_view name : names) {
            const std::string* raw = members->find(name);
            check(raw != nullptr);
            check(*raw != "null");
            check(readsWhole(*raw));
        }
    }

    struct Record {
        std::string text;
        std::int64_t number = 0;
        Time when;
        std::string bytes;
        std::string raw;
        std::vector<std::string> list;
    } rec;
    auto decoded = json::decode(data, {json::text("schema", rec.text), json::integer("size", rec.number),
                                       json::dateTime("issued_at", rec.when), json::bytes("payload", rec.bytes),
                                       json::raw("raw", rec.raw), json::list<json::decodeText>("list", rec.list)});
    if (decoded) check(whole);
    (void)json::rawElements(data);
    return 0;
}
