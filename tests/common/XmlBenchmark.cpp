// Figures for the XML reads of both plug-ins, each read in a process of its own (the module
// loaded by the browser stand-in), so that its peak memory is its own:
//  - QUORIN_ReadXmlFileContent of 16 MiB files of empty elements, of empty attributes and of
//    comments, against `xmllint --stream --noout` reading the same file in the same run:
//    at most 48 MiB and 3 times xmllint's time;
//  - one 16 MiB comment, attribute value or start tag of many attributes, through
//    QUORIN_ReadXmlFileContent and SPDR_checkFilePoints: at most 48 MiB and 3 times the
//    same member's time on the file of empty elements.
// Each figure is the best of three runs. Exits 1 when a figure misses its bar.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/MeasuredRun.h"
#include "tests/support/TempFolder.h"

namespace {

const std::size_t kSize = std::size_t(16) << 20;
const double kPeakMiB = 48;
const double kTimes = 3;

std::string repeated(const std::string& unit) {
    std::string s;
    s.reserve(kSize + unit.size());
    while (s.size() < kSize)
        s += unit;
    return s;
}

std::string manyAttributes() {
    std::string s;
    s.reserve(kSize + 32);
    for (int i = 0; s.size() < kSize; ++i)
        s += " a" + std::to_string(i) + "=\"\"";
    return s;
}

struct File {
    const char* name;
    std::string text;
    const char* answer;  // of QUORIN_ReadXmlFileContent for "r/z"
};

// The best of three runs: the least time, the highest peak, the answer of the last.
measured::Run best(const std::vector<std::string>& args, const std::string& folder) {
    measured::Run result;
    for (int i = 0; i < 3; ++i) {
        const measured::Run run = measured::spawn(args, folder);
        result.seconds = i == 0 ? run.seconds : std::min(result.seconds, run.seconds);
        result.peakMiB = std::max(result.peakMiB, run.peakMiB);
        result.output = run.output;
    }
    return result;
}

bool report(const char* what, const measured::Run& run, const char* expected, const char* against, double base) {
    const bool answered = run.output == expected;
    const bool ok = answered && run.peakMiB <= kPeakMiB && run.seconds <= kTimes * base;
    printf("  %-34s %7.0f ms (%4.2f x %s), peak %5.1f MiB, answered %s  %s\n", what, run.seconds * 1000,
           base > 0 ? run.seconds / base : 0.0, against, run.peakMiB, run.output.c_str(),
           ok         ? "ok"
           : answered ? "OVER (48 MiB, 3 x)"
                      : "WRONG ANSWER");
    return ok;
}

}  // namespace

int main() {
    test_files::TempFolder folder("xml-bench");
    const std::string work = folder.path();
    const std::string end = "<z>end</z></r>";
    const File small[] = {
        {"empty elements", "<r>" + repeated("<b/>") + end, "\"end\""},
        {"empty attributes", "<r>" + repeated("<b a=\"\" b=\"\" c=\"\" d=\"\"/>") + end, "\"end\""},
        {"comments", "<r>" + repeated("<!---->") + end, "\"end\""},
    };
    const File large[] = {
        {"one comment", "<r><!--" + std::string(kSize, 'x') + "-->" + end, "\"\""},
        {"one attribute value", "<r><b a=\"" + std::string(kSize, 'x') + "\"/>" + end, "\"\""},
        {"one start tag of many attributes", "<r><b" + manyAttributes() + "/>" + end, "\"\""},
    };
    bool ok = true;
    double contentBase = 0, pointsBase = 0;

    printf("QUORIN_ReadXmlFileContent of 16 MiB against xmllint --stream --noout:\n");
    for (const File& f : small) {
        const std::string path = folder.write("small.xml", f.text);
        const measured::Run lint = best({"xmllint", "--stream", "--noout", path}, work);
        const measured::Run content = best({XML_READ_PROBE, "content", path, "r/z"}, work);
        printf("  %-34s %7.0f ms, peak %5.1f MiB (xmllint)\n", f.name, lint.seconds * 1000, lint.peakMiB);
        ok &= report(f.name, content, f.answer, "xmllint", lint.seconds);
        if (&f == &small[0]) {
            contentBase = content.seconds;
            const measured::Run points = best({XML_READ_PROBE, "points", path}, work);
            pointsBase = points.seconds;
            printf("  %-34s %7.0f ms, peak %5.1f MiB (SPDR_checkFilePoints, answered %s)\n", f.name,
                   points.seconds * 1000, points.peakMiB, points.output.c_str());
        }
    }

    printf("One 16 MiB token, against the same member on the file of empty elements:\n");
    for (const File& f : large) {
        const std::string path = folder.write("large.xml", f.text);
        ok &= report((std::string(f.name) + ", content").c_str(), best({XML_READ_PROBE, "content", path, "r/z"}, work),
                     f.answer, "elements", contentBase);
        ok &= report((std::string(f.name) + ", points").c_str(), best({XML_READ_PROBE, "points", path}, work), "0",
                     "elements", pointsBase);
    }
    return ok ? 0 : 1;
}
