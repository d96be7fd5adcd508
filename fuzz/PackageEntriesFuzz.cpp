// The judgement of a zip package by the extraction tool's own listing of it. Input: the
// listing as the tool writes it. It is judged whole, and again fed in pieces whose sizes the
// input's own bytes give: a listing must be judged, measured and its entries named the same
// however the pipe cuts it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "content/PackageEntries.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    PackageEntries whole(4096, true);
    whole.feed(text, size);
    const PackageEntries::Verdict verdict = whole.finish();
    FUZZ_CHECK(verdict == PackageEntries::Plain || verdict == PackageEntries::OtherKind ||
               verdict == PackageEntries::Unreadable);

    PackageEntries pieces(4096, true);
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 7);
        pieces.feed(text + at, piece);
        at += piece;
    }
    FUZZ_CHECK(pieces.finish() == verdict);
    FUZZ_CHECK(pieces.room() == whole.room());
    FUZZ_CHECK(pieces.entries().size() == whole.entries().size());
    for (std::size_t i = 0; i < whole.entries().size(); ++i) {
        const PackageEntries::Entry& a = whole.entries()[i];
        const PackageEntries::Entry& b = pieces.entries()[i];
        FUZZ_CHECK(a.name == b.name && a.size == b.size && a.room == b.room && a.folder == b.folder);
        FUZZ_CHECK(!a.name.empty() && a.room % 4096 == 0 && a.room >= (a.folder ? 4096 : a.size));
    }
    return 0;
}
