/*
 * Tests the local-disk side of CFileService, each test against its own temporary folder: listing
 * entries named like GPX, checking and deleting files and links, naming a local GPX after its
 * first point's instant, the SKU table and the TMPDIR-based system path. Write puts a file in the
 * folder and returns its path, while Path only builds one, for names meant to be missing. Several
 * tests capture stderr, because the service's log lines are part of what is checked. ScopedEnv
 * sets TZ or TMPDIR for a single scope.
 */
#include "sync/FileService.h"

#include "common/QuorinStatus.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace fs = boost::filesystem;

namespace {

// A track an upload sends whole: its summary (empty here), and a position and a time for
// every point.
std::string GpxWithFirstPointAt(const std::string& time) {
    // Only the first point's time varies; the later points carry 2000 and 2001 times and a last
    // segment is empty, so a name taken from the earliest, latest or last point would differ from
    // the expected one.
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><name>x</name><extensions/>"
           "<trkseg><trkpt lat=\"1\" lon=\"2\"><ele>3</ele><time>" +
           time +
           "</time></trkpt>"
           "<trkpt lat=\"1\" lon=\"2\"><time>2000-01-01T00:00:00Z</time></trkpt></trkseg>"
           "<trkseg><trkpt lat=\"1\" lon=\"2\"><time>2001-01-01T00:00:00Z</time></trkpt></trkseg>"
           "<trkseg/></trk></gpx>\n";
}

class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {}
    // The text defaults to "x" because listing, checking and deleting do not read the content.
    std::string Write(const std::string& name, const std::string& text = "x") { return tmp.write(name, text); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    test_files::TempFolder tmp{"file-service"};
    const fs::path dir = tmp.path();
    CFileService service;
};

// An empty string is not split, because boost::split turns it into one empty element, which would
// look like a list of one name.
std::vector<std::string> SortedNames(const std::string& joined) {
    std::vector<std::string> names;
    if (!joined.empty()) boost::split(names, joined, boost::is_any_of("|"));
    std::sort(names.begin(), names.end());
    return names;
}

// The entries mix case, suffixes, folders, a nested file, and links to a folder and to a file.
TEST_F(FileServiceTest, ListsEntriesNamedGpxThatAreNotFolders) {
    for (const char* name : {"a.gpx", "b.GPX", "c.gpx.bak", "notes.txt", "x.gpxtail"})
        Write(name);
    fs::create_directory(dir / "d.gpx");
    fs::create_directory(dir / "sub");
    Write("sub/inner.gpx");
    fs::create_symlink(dir / "sub", dir / "folderlink.gpx");
    fs::create_symlink(dir / "a.gpx", dir / "filelink.gpx");

    const std::string list = service.LoadFileList(dir.string());
    // "b.GPX" is left out while "c.gpx.bak" and "x.gpxtail" are kept, so the match is
    // case-sensitive and ".gpx" need not end the name. Folders and the link to a folder are
    // dropped, the link to a file is kept, and sub/inner.gpx shows the listing does not descend.
    EXPECT_EQ((std::vector<std::string>{"a.gpx", "c.gpx.bak", "filelink.gpx", "x.gpxtail"}), SortedNames(list));
    // Three separators for four names: no empty entries and no leading or trailing '|'.
    EXPECT_EQ(3, std::count(list.begin(), list.end(), '|'));
    // A folder given with a trailing slash lists the same.
    EXPECT_EQ(SortedNames(list), SortedNames(service.LoadFileList(dir.string() + "/")));
}

TEST_F(FileServiceTest, ListOfNothingToListIsEmpty) {
    Write("plain.txt");
    fs::create_directory(dir / "empty");
    // The whole folder lists nothing because it holds only plain.txt and the folder "empty".
    for (const std::string& folder : {Path("empty"), Path("missing"), Path("plain.txt"), dir.string()})
        EXPECT_EQ("", service.LoadFileList(folder)) << folder;
}

TEST_F(FileServiceTest, ChecksAndDeletesLocalFiles) {
    Write("file.gpx");
    Write("target.gpx", "keep");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "folderlink");
    fs::create_symlink(dir / "target.gpx", dir / "filelink.gpx");
    fs::create_symlink(dir / "gone", dir / "dangling");

    // For each entry: the code from the check, the code from the delete, and whether the entry
    // still exists afterwards.
    struct Case {
        std::string name;
        long check, del;
        bool remains;
    } cases[] = {
        {"folder", E_QUORIN_PLUGIN_PARAM_STATUS_FAIL, E_QUORIN_PLUGIN_PARAM_STATUS_FAIL, true},
        {"folderlink", E_QUORIN_PLUGIN_PARAM_STATUS_FAIL, E_QUORIN_PLUGIN_PARAM_STATUS_FAIL, true},
        {"missing", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, false},
        {"dangling", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, true},
        {"filelink.gpx", E_QUORIN_PLUGIN_STATUS_SUCCESS, E_QUORIN_PLUGIN_STATUS_SUCCESS, false},
        {"file.gpx", E_QUORIN_PLUGIN_STATUS_SUCCESS, E_QUORIN_PLUGIN_STATUS_SUCCESS, false},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.check, service.CheckFileExist(path)) << c.name;
        // The check logs the same line for every case, success or failure.
        EXPECT_EQ("** check file exist :" + path + ": \n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.del, service.DeleteFile(path)) << c.name;
        // symlink_status does not follow links, so a dangling link still counts as present; it
        // stays because its delete fails. The link to a file is removed by its delete.
        EXPECT_EQ(c.remains, fs::symlink_status(path).type() != fs::file_not_found) << c.name;
    }
    // Removing the link left its target alone.
    EXPECT_TRUE(fs::exists(dir / "target.gpx"));
}

// The offset is applied and the fraction and surrounding spaces dropped, e.g. 07:08:09+02:00
// becomes 05:08:09, giving 20120506050809.gpx.
TEST_F(FileServiceTest, NamesALocalFileAfterTheInstantOfItsFirstPoint) {
    struct Case {
        const char* time;
        const char* name;
    } cases[] = {
        {"2012-12-15T10:00:00Z", "20121215100000.gpx"},      {"2012-01-31T23:30:00Z", "20120131233000.gpx"},
        {"2012-05-06T07:08:09+02:00", "20120506050809.gpx"},  // the offset applied, the computer's zone not
        {"2012-05-06T07:08:09.75Z", "20120506070809.gpx"},   {"  2012-05-06T07:08:09Z  ", "20120506070809.gpx"},
    };
    // Any use of the computer's local zone would shift the name in at least one of these four
    // zones.
    for (const char* zone : {"UTC", "Europe/Berlin", "Australia/Sydney", "America/New_York"}) {
        ScopedEnv tz("TZ", zone);
        for (const Case& c : cases) {
            const std::string file = Write("t.gpx", GpxWithFirstPointAt(c.time));
            EXPECT_EQ(c.name, service.GetDeviceFileName(file)) << zone << " " << c.time;
        }
    }
    // A file the writer made for a training listed as 20111231235950.gpx.
    EXPECT_EQ("20111231235950.gpx", service.GetDeviceFileName(std::string(GOLDEN_DIR) + "/three-laps.gpx"));
}

TEST_F(FileServiceTest, NoDeviceNameWithoutAFirstPointTime) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"nopoints.gpx", "<gpx><trk><trkseg></trkseg></trk></gpx>"},
        {"notime.gpx", "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>"},
        {"broken.gpx", "<gpx><trk><trkseg><trkpt><time>2012-05-06T07:08:09Z</time></trkseg></trk></gpx>"},
        {"binary.gpx", std::string("\x00\x01\xff", 3)},
    };
    for (const Case& c : cases) {
        const std::string file = Write(c.name, c.text);
        testing::internal::CaptureStderr();
        // A file without a point, a point without a time, malformed XML and binary bytes each give
        // no name and log "can not get node:" with the path.
        EXPECT_EQ("", service.GetDeviceFileName(file)) << c.name;
        EXPECT_EQ("can not get node:" + file + "\n", testing::internal::GetCapturedStderr());
    }
    // A missing path and a folder also give an empty name; their log is not checked.
    EXPECT_EQ("", service.GetDeviceFileName(Path("missing.gpx")));
    EXPECT_EQ("", service.GetDeviceFileName(dir.string()));
}

// The name is that of the training an upload of the file makes: the first point of the
// first segment that holds points names it, and a file the upload refuses, wherever its
// fault lies, has none.
TEST_F(FileServiceTest, DeviceNameIsThatOfTheTrackTheUploadSends) {
    const std::string point = "<trkpt lat=\"1\" lon=\"2\"><time>2012-05-06T07:08:09Z</time>";
    const std::string head = "<gpx><trk><extensions/><trkseg>" + point;
    const std::string later = "<trkpt lat=\"1\" lon=\"2\"><time>2013-04-05T06:07:20Z</time></trkpt>";
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"whole", head + "</trkpt></trkseg></trk></gpx>", "20120506070809.gpx"},
        {"first segment empty", "<gpx><trk><extensions/><trkseg/><trkseg>" + later + "</trkseg></trk></gpx>",
         "20130405060720.gpx"},
        {"first segment without points",
         "<gpx><trk><extensions/><trkseg><extensions/></trkseg><trkseg>" + later + "</trkseg></trk></gpx>",
         "20130405060720.gpx"},
        {"broken after the first point", head + "</trkpt><trkpt><oops></trkseg>", ""},
        {"cut off after the first point", head + "</trkpt>", ""},
        {"cut off inside the first point", head, ""},
        {"first point broken after its time", head + "<ele></trkpt>", ""},
        {"a later point without its time", head + "</trkpt><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>", ""},
        {"no track summary", "<gpx><trk><trkseg>" + point + "</trkpt></trkseg></trk></gpx>", ""},
    };
    // The case named "no track summary" lacks <extensions/> and gets no name, as do the cut-off
    // and broken files even though their first point's time is readable.
    for (const Case& c : cases) {
        const std::string file = Write("first.gpx", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, service.GetDeviceFileName(file)) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        // Nothing of the reading is logged: only the name's own steps, or that there is none.
        if (*c.expected == 0) {
            EXPECT_EQ("can not get node:" + file + "\n", log) << c.name;
        } else {
            // On success the log must not contain "xmlattr".
            EXPECT_EQ(std::string::npos, log.find("xmlattr")) << c.name;
        }
    }
}

// Only exact matches are known: a trailing space, lower case, "Fail" and the empty string all give
// "Fail!!".
TEST(FileService, SkuCodesOfTheTwoModels) {
    CFileService service;
    struct Case {
        const char* model;
        const char* sku;
    } cases[] = {
        {"SPDR-C300", "4301"},   {"SPDR-C500", "4501"}, {"SPDR-C300 ", "Fail!!"},
        {"spdr-c300", "Fail!!"}, {"Fail", "Fail!!"},    {"", "Fail!!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sku, service.GetSKUId(c.model)) << "'" << c.model << "'";
}

TEST(FileService, SystemPathIsTmpdirEndingInASlash) {
    CFileService service;
    struct Case {
        const char* tmpdir;
        const char* path;
    } cases[] = {
        {nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"/", "/"},
    };
    // An unset or empty TMPDIR gives "/tmp/", and a slash is added only when missing, so "/" stays
    // "/".
    for (const Case& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(c.path, service.GetSystemPath()) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

}  // namespace
