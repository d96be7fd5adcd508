// A page that works with the cycling computer through the spindra plug-in:
// waits for the device, shows who it is and how much room it has left, lists its
// trainings, downloads the first one as GPX and uploads that track back.
//
// Run it with the page runner (the demo starts a simulated device first):
//   quorin-page examples/cycling-computer.js
//
// The plug-in answers device questions one at a time: while it is busy with the device
// (its presence check, a download, an upload) a question answers "" (or 1 / 0) at once, so
// the page asks again a moment later.

var DEVICE_READY = 0, DEVICE_GONE = 3;
var JOB_STARTED = 14, JOB_PROGRESS = 15, JOB_DONE = 16, JOB_FAILED = 18;

var plugin = embed("application/quorin-spindra-sync", {onload: "pluginLoaded"});
var started = false;

function pluginLoaded(p) {
    print("Plug-in loaded, version " + p.version);
}

// Calls ask() until it answers something other than the busy answer, then then(answer).
function whenFree(ask, busy, then, triesLeft) {
    if (triesLeft === undefined) triesLeft = 50;
    var answer = ask();
    if (answer !== busy || triesLeft === 0) {
        then(answer);
        return;
    }
    setTimeout(function () { whenFree(ask, busy, then, triesLeft - 1); }, 100);
}

function showDevice(next) {
    whenFree(function () { return plugin.SPDR_GetDeviceID(); }, "", function (id) {
        print("Device:           " + id);
        print("Serial number:    " + plugin.SPDR_GetUUID());
        print("Firmware:         " + plugin.SPDR_GetFirmwareVersion());
        print("Free room:        " + plugin.SPDR_getDeviceFreePoints() + " track points, " +
              plugin.SPDR_getDeviceFreeLaps() + " laps");
        next();
    });
}

function listTrainings(next) {
    whenFree(function () { return plugin.SPDR_LoadFileList(0, ""); }, "", function (list) {
        var names = list ? list.split("|") : [];
        print("Trainings on the device: " + names.length);
        for (var i = 0; i < names.length; i++)
            print("  " + names[i]);
        next(names);
    });
}

// Starts a job, asking again while the device is busy (1); then(answer) gets 0 once it
// has started.
function startJob(start, then) {
    whenFree(start, 1, then);
}

function download(name, next) {
    print("Downloading " + name + " as GPX ...");
    startJob(function () { return plugin.SPDR_saveFile(name, saved); }, function (answer) {
        if (answer !== 0) {
            print("  the device is busy, download not started");
            exit(1);
        }
    });
    function saved(status) {
        if (status === JOB_STARTED) {
            print("  accepted");
        } else if (status === JOB_PROGRESS) {
            print("  fetching from the device");
        } else if (status === JOB_DONE) {
            var path = plugin.SPDR_GetSystemPath() + name;
            print("  saved " + path + " (" + plugin.SPDR_checkFilePoints(path) + " points, " +
                  plugin.SPDR_checkFileLaps(path) + " laps)");
            setTimeout(function () { next(path); }, 0);
        } else if (status === JOB_FAILED) {
            print("  download failed");
            exit(1);
        }
    }
}

// The download's job lets the device go just after its last report: the upload may
// have to ask more than once.
function upload(path) {
    print("Uploading " + path + " ...");
    startJob(function () { return plugin.SPDR_copyFile(path, uploaded); }, function (answer) {
        if (answer !== 0) {
            print("  cannot upload " + path);
            exit(1);
        }
    });
    function uploaded(status) {
        if (status === JOB_STARTED) {
            print("  started");
        } else if (status === JOB_DONE) {
            print("  uploaded");
            setTimeout(function () { finish(path); }, 0);
        } else if (status === JOB_FAILED) {
            print("  upload failed");
            exit(1);
        }
    }
}

function finish(path) {
    whenFree(function () { return plugin.SPDR_getDeviceFileName(path); }, "", function (name) {
        print("The device lists the uploaded track as " + name);
        print("Free room now: " + plugin.SPDR_getDeviceFreePoints() + " track points");
        print("Done.");
        done();
    });
}

print("Waiting for the cycling computer ...");
plugin.SPDR_SetDeviceConnect(function (status) {
    if (status === DEVICE_GONE) {
        print("The cycling computer was unplugged.");
        return;
    }
    if (status !== DEVICE_READY || started)
        return;
    started = true;
    print("Cycling computer found.");
    setTimeout(function () {
        showDevice(function () {
            listTrainings(function (names) {
                if (names.length === 0) {
                    print("No trainings to download.");
                    done();
                    return;
                }
                download(names[0], upload);
            });
        });
    }, 0);
});
