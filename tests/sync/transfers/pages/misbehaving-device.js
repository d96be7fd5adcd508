// Beside a cycling computer that goes wrong for a whole exchange (cycling-sim --misbehave):
// the page downloads the device's first training and, when that worked, uploads it back.
// Each job must end, with 16 or 18, and the page's next member, called right after the
// handler of the last report, must be answered: with the device's identity, "Fail" for a
// device that is gone or takes no bytes, or "Fail!!" for one greeted that gives no identity
// in time or in its own frame. A failed download must leave no file.

var JOB_DONE = 16, JOB_FAILED = 18;
var plugin = embed("application/quorin-spindra-sync");

// Runs one job; prints what the page heard and what the device answers next.
function job(name, start, next) {
    var heard = [];
    var answer = start(function (status) {
        heard.push(status);
        if (status !== JOB_DONE && status !== JOB_FAILED)
            return;
        // The job lets the device go as soon as this handler has returned.
        setTimeout(function () {
            print(name + ": " + heard.join(" ") + ", then the device answers '" + plugin.SPDR_GetDeviceID() + "'");
            next(status);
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
