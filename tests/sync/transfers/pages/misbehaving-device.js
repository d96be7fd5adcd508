// Beside a cycling computer that goes wrong for a whole exchange (cycling-sim --misbehave):
// the page downloads the device's first training and, when that worked, uploads it back.
// Each job must end, with 16 or 18, and the page's next member must be answered once the
// job has let the device go: its identity, or "Fail" for a device that is gone. A failed
// download must leave no file.

var JOB_DONE = 16, JOB_FAILED = 18;
var plugin = embed("application/quorin-spindra-sync");

// Asks until the answer is not the busy one, a bounded number of times.
function whenFree(ask, busy, then, triesLeft) {
    if (triesLeft === undefined) triesLeft = 50;
    var answer = ask();
    if (answer !== busy || triesLeft === 0) {
        then(answer);
        return;
    }
    setTimeout(function () { whenFree(ask, busy, then, triesLeft - 1); }, 100);
}

// Runs one job; prints what the page heard and what the device answers next.
function job(name, start, next) {
    var heard = [];
    var answer = start(function (status) {
        heard.push(status);
        if (status !== JOB_DONE && status !== JOB_FAILED)
            return;
        setTimeout(function () {
            whenFree(function () { return plugin.SPDR_GetDeviceID(); }, "", function (id) {
                print(name + ": " + heard.join(" ") + ", then the device answers '" + id + "'");
                next(status);
            });
        }, 0);
    });
    if (answer !== 0) {
        print(name + " not started: " + answer);
        exit(1);
    }
}

var first = plugin.SPDR_LoadFileList(0, "").split("|")[0];
job("download", function (report) { return plugin.SPDR_saveFile(first, report); }, function (status) {
    var folder = plugin.SPDR_GetSystemPath();
    if (status !== JOB_DONE) {
        print("file left: " + (plugin.SPDR_checkFileExist(first, 1, folder) === 0 ? "yes" : "no"));
        done();
        return;
    }
    var path = folder + first;
    job("upload", function (report) { return plugin.SPDR_copyFile(path, report); }, function () { done(); });
});
