// The judgement of a zip package's entries before it is extracted: where its central
// directory lies and whether an entry is a link. Input: the package.
#include <fcntl.h>

#include <string>

#include "common/PagePath.h"
#include "content/PackageEntries.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const FuzzFile file(data, size);
    FileDescriptor fd(PagePath::openRegular(file.path(), O_RDONLY));
    FUZZ_CHECK(fd.valid());
    const PackageEntries::Verdict verdict = PackageEntries::examine(fd.get());
    FUZZ_CHECK(verdict == PackageEntries::Plain || verdict == PackageEntries::HoldsLink ||
               verdict == PackageEntries::Unreadable);
    // The whole input read as a directory on its own.
    PackageEntries::judge(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
