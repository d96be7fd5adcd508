// A page that brings a map update onto the navigation device through the zeltoPlugin
// plug-in: waits for the device, shows its volumes and who it is, fetches the update
// catalog and the package from the download server (pausing the download once and
// resuming it where it stopped), unpacks it onto the data volume, checks the manifest's
// SHA-512 against the catalog, copies the map onto the system volume and files the package
// away, then notices the device being unplugged.
//
// Run it with the page runner beside the simulated device (the demo does this):
//   nav-sim --serve SERVER-DIR -- quorin-page examples/navigation-device.js
// Under nav-sim the page asks the simulator for the download server's address and pulls
// the device out at the end; with a real device it uses SERVER below and waits for you.
//
// Long work (downloads, unpacking, copying, moving) answers at once and reports through a
// callback, one status number per call. Only the status tells how a job goes, so the page
// follows a transfer's progress by asking for the size of the file being written.

var SERVER = "http://downloads.example.com/updates/";

var DEVICE_ATTACHED = 0, DEVICE_REMOVED = 3;
var DOWNLOAD_RUNNING = 8, DOWNLOAD_DONE = 9, DOWNLOAD_STOPPED = 10, DOWNLOAD_FAILED = 11;
var COPY_ACCEPTED = 15, COPY_DONE = 16, COPY_FAILED = 18;
var UNZIP_ACCEPTED = 19, UNZIP_RUNNING = 20, UNZIP_DONE = 21, UNZIP_FAILED = 23;
var MOVE_ACCEPTED = 40, MOVE_RUNNING = 41, MOVE_DONE = 42, MOVE_FAILED = 43;

var simulated = typeof simulator === "function";
var server = simulated ? simulator("server") : SERVER;
var plugin = embed("application/quorin-device-sync", {onload: "pluginLoaded"});
var found = false;
var device = null;  // the volumes, once they are mounted
var finishing = false;

function pluginLoaded(p) {
    print("Plug-in loaded, version " + p.version);
}

function fail(text) {
    print("Failed: " + text);
    exit(1);
}

// Runs the steps one after another; each step gets the function that starts the next.
function inTurn(steps) {
    var i = 0;
    function next() {
        if (i < steps.length) {
            var step = steps[i++];
            setTimeout(function () { step(next); }, 0);
        }
    }
    next();
}

// Reports a transfer's progress from the size of the file it writes, until stopped; each
// new size also goes to onSize when given.
function watchSize(path, total, label, onSize) {
    var shown = -1;
    var timer = setInterval(function () {
        var size = plugin.QUORIN_GetFileSize(path);
        var percent = total > 0 ? Math.floor(size * 100 / total) : 0;
        if (percent !== shown && size > 0) {
            shown = percent;
            print("  " + label + " " + size + " of " + total + " bytes (" + percent + "%)");
            if (onSize)
                onSize(size);
        }
    }, 200);
    return function () { clearInterval(timer); };
}

function folderFor(path) {
    var folder = path.substring(0, path.lastIndexOf("/"));
    if (plugin.QUORIN_CheckDirExist(folder) !== 0 && plugin.QUORIN_CreateDirectory(folder) !== 0)
        fail("cannot make the folder " + folder);
}

// The device is reported as it arrives on USB; its volumes are mounted a moment later.
function waitForVolumes(next, triesLeft) {
    if (triesLeft === undefined) triesLeft = 100;
    device = {system: plugin.QUORIN_GetDeviceDrive("S"), data: plugin.QUORIN_GetDeviceDrive("D")};
    if (device.system && device.data) {
        next();
    } else if (triesLeft === 0) {
        fail("the device's volumes were not mounted");
    } else {
        setTimeout(function () { waitForVolumes(next, triesLeft - 1); }, 100);
    }
}

function showVolumes(next) {
    print("System volume:    " + device.system + " (" + plugin.QUORIN_GetDeviceFreeMem("DEVICE") + " bytes free)");
    print("Data volume:      " + device.data + " (" + plugin.QUORIN_GetDeviceFreeMem("DATA") + " bytes free)");
    next();
}

function showDevice(next) {
    var info = device.system + "device.xml";
    print("Model:            " + plugin.QUORIN_ReadXmlFileContent(info, "device/model"));
    print("Serial number:    " + plugin.QUORIN_ReadXmlFileContent(info, "device/serial"));
    print("Firmware:         " + plugin.QUORIN_ReadXmlFileContent(info, "device/firmware/version"));
    print("Owner:            " + plugin.QUORIN_ReadXmlFileContent(device.data + "user.xml", "user/name"));
    next();
}

// Downloads url to path; resume asks only for what the file lacks. then(status) hears how
// it ended: 9 done, 10 stopped, 11 failed. With a total, the progress is shown and handed
// to onSize.
function download(url, path, resume, total, then, onSize) {
    var stopWatching = total > 0 ? watchSize(path, total, "have", onSize) : function () {};
    var answer = plugin.QUORIN_DownloadFile(url, path, resume, function (status) {
        if (status === DOWNLOAD_RUNNING)
            return;
        stopWatching();
        then(status);
    });
    if (answer !== 0) {
        stopWatching();
        fail("the download of " + url + " was refused (" + answer + ")");
    }
}

function fetchCatalog(next) {
    var path = device.data + "downloads/catalog.xml";
    folderFor(path);
    print("Fetching the update catalog from " + server + " ...");
    download(server + "catalog.xml", path, false, 0, function (status) {
        if (status !== DOWNLOAD_DONE)
            fail("no catalog (" + status + ")");
        var entry = function (name) { return plugin.QUORIN_ReadXmlFileContent(path, "catalog/package/" + name); };
        device.update = {
            name: entry("name"), version: entry("version"), file: entry("file"),
            size: Number(entry("size")), manifestSha512: entry("manifestSha512")
        };
        print("Update available: " + device.update.name + " " + device.update.version + ", " +
              device.update.file + " (" + device.update.size + " bytes)");
        if (Number(plugin.QUORIN_GetDeviceFreeMem("DATA")) < device.update.size)
            fail("not enough room on the data volume");
        next();
    });
}

// A resumable download asks only for what the file lacks. The first attempt is paused
// once a quarter has arrived, as a dropped connection would end it; the second fetches the
// rest.
function fetchPackage(next) {
    var update = device.update;
    var url = server + update.file;
    update.path = device.data + "downloads/" + update.file;
    // What an earlier visit left of the package is continued; a whole one may be an
    // older version, and goes.
    if (plugin.QUORIN_CheckFileExist(update.path) === 0) {
        var earlier = plugin.QUORIN_GetFileSize(update.path);
        if (earlier < update.size)
            print("Continuing an earlier download (" + earlier + " bytes)");
        else
            plugin.QUORIN_DeleteFile(update.path);
    }
    print("Downloading " + update.file + " ...");
    var pausing = false;
    download(url, update.path, true, update.size, function (status) {
        var have = plugin.QUORIN_GetFileSize(update.path);
        if (status === DOWNLOAD_FAILED || (status === DOWNLOAD_DONE && have !== update.size))
            fail("the download failed");
        if (have === update.size) {  // it was quicker than the pause
            print("Downloaded " + update.file + ": " + have + " bytes");
            next();
            return;
        }
        print("  paused with " + have + " of " + update.size + " bytes");
        print("Resuming the download ...");
        download(url, update.path, true, update.size, function (again) {
            var size = plugin.QUORIN_GetFileSize(update.path);
            if (again !== DOWNLOAD_DONE || size !== update.size)
                fail("the resumed download ended with " + again + " at " + size + " bytes");
            print("Downloaded " + update.file + ": " + size + " bytes");
            next();
        });
    }, function (size) {
        if (!pausing && size >= update.size / 4) {
            pausing = true;
            plugin.QUORIN_ControlDownloadFile(true);
        }
    });
}

function unpack(next) {
    var folder = device.data + "maps-update";
    print("Unpacking onto the data volume ...");
    var answer = plugin.QUORIN_ExtractPackage(device.update.path, folder, function (status) {
        if (status === UNZIP_ACCEPTED)
            print("  accepted");
        else if (status === UNZIP_RUNNING)
            print("  unpacking");
        else if (status === UNZIP_DONE) {
            print("  unpacked into " + folder);
            device.update.folder = folder + "/";
            next();
        } else if (status === UNZIP_FAILED)
            fail("the package could not be unpacked");
    });
    if (answer !== 0)
        fail("unpacking refused (" + answer + ")");
}

// The plug-in digests the head of a file (its first 1499 bytes): the whole of a manifest.
function checkManifest(next) {
    var manifest = device.update.folder + "manifest.xml";
    var digest = plugin.QUORIN_GetSHA512(manifest);
    print("Manifest version: " + plugin.QUORIN_ReadXmlFileContent(manifest, "manifest/version"));
    print("Manifest SHA-512: " + digest);
    if (digest !== device.update.manifestSha512)
        fail("the manifest does not match the catalog");
    print("The manifest matches the catalog.");
    next();
}

function copyMap(next) {
    var name = plugin.QUORIN_ReadXmlFileContent(device.update.folder + "manifest.xml", "manifest/file");
    var source = device.update.folder + name;
    var target = device.system + name;
    var total = plugin.QUORIN_GetFileSize(source);
    folderFor(target);
    print("Copying " + name + " (" + total + " bytes) onto the system volume ...");
    var stopWatching = null;
    var answer = plugin.QUORIN_CopyFile(source, target, function (status) {
        if (status === COPY_ACCEPTED) {
            stopWatching = watchSize(target, total, "copied");
            return;
        }
        if (stopWatching)
            stopWatching();
        if (status === COPY_DONE) {
            print("  copied to " + target + " (" + plugin.QUORIN_GetFileSize(target) + " bytes)");
            next();
        } else if (status === COPY_FAILED) {
            fail("the copy failed");
        }
    });
    if (answer !== 0)
        fail("the copy was refused (" + answer + ")");
}

function fileAway(next) {
    var target = device.data + "archive/" + device.update.file;
    folderFor(target);
    if (plugin.QUORIN_CheckFileExist(target) === 0)
        plugin.QUORIN_DeleteFile(target);
    print("Moving the package to " + target + " ...");
    var answer = plugin.QUORIN_MoveFile(device.update.path, target, function (status) {
        if (status === MOVE_ACCEPTED)
            print("  accepted");
        else if (status === MOVE_RUNNING)
            print("  moving");
        else if (status === MOVE_DONE) {
            print("  moved");
            next();
        } else if (status === MOVE_FAILED)
            fail("the move failed");
    });
    if (answer !== 0)
        fail("the move was refused (" + answer + ")");
}

function finish() {
    print("Free now:         " + plugin.QUORIN_GetDeviceFreeMem("DEVICE") + " bytes on the system volume, " +
          plugin.QUORIN_GetDeviceFreeMem("DATA") + " bytes on the data volume");
    finishing = true;
    if (simulated) {
        print("Pulling the device out ...");
        simulator("unplug");
    } else {
        print("The update is on the device. Unplug it when you like.");
    }
}

print("Waiting for the navigation device ...");
plugin.QUORIN_SetDeviceConnect(function (status) {
    if (status === DEVICE_REMOVED) {
        print("The navigation device was unplugged.");
        print("Its volumes are gone: " + (plugin.QUORIN_GetDeviceDrive("S") === "" ? "yes" : "no"));
        if (!finishing)
            exit(1);
        print("Done.");
        done();
        return;
    }
    if (status !== DEVICE_ATTACHED || found)
        return;
    found = true;
    print("Navigation device found.");
    inTurn([waitForVolumes, showVolumes, showDevice, fetchCatalog, fetchPackage, unpack, checkManifest, copyMap, fileAway, finish]);
});
