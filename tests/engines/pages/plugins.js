// One page for every engine: quorin-page runs it with and without browser timers for the
// plug-ins, QtWebKit runs it as it is, and each must print the same lines. Both plug-ins
// are embedded and put through what the framework gives each one: identity, version, testString,
// echo of every kind of value with its "onecho" event, "ontest", the three argument-error
// texts, and the onload call (once, with the object, about 250 ms after embedding). Then
// the device: beside nav-sim (the page has simulator()), files in the system folder and a
// download from its server; beside cycling-sim, the cycling computer.

var PLUGINS = [
    {name: "spindra", mime: "application/quorin-spindra-sync", onload: "spindraLoaded",
     missing: ["SPDR_LoadFileList", []], tooMany: ["SPDR_saveFile", ["a", null, 3]],
     badType: ["SPDR_LoadFileList", ["zero", ""]]},
    {name: "zeltoPlugin", mime: "application/quorin-device-sync", onload: "zeltoLoaded",
     missing: ["QUORIN_CheckFileExist", []], tooMany: ["QUORIN_SaveFile", ["a", "b", "c"]],
     badType: ["QUORIN_GetSystemPath", ["zero"]]}
];

var onloads = {};   // name -> [{object: bool, ms: number}]
var waitingForOnload = null;

function spindraLoaded(p) { loaded(PLUGINS[0], p); }
function zeltoLoaded(p) { loaded(PLUGINS[1], p); }

function loaded(plugin, p) {
    // The object handed over is the embedded one: it knows what was written to it.
    onloads[plugin.name].push({object: p.testString === plugin.name + " mark", ms: Date.now() - plugin.embeddedAt});
    continueOnceLoaded();
}

function goOn() {
    var next = waitingForOnload;
    waitingForOnload = null;
    setTimeout(next, 0);
}

function continueOnceLoaded() {
    if (waitingForOnload && onloads.spindra.length > 0 && onloads.zeltoPlugin.length > 0)
        goOn();
}

// Objects are told apart by identity only: their text and even their typeof differ
// between engines (WebKit's plug-in element can be called, so it is a "function").
function describe(value) {
    if (value !== null && (typeof value === "object" || typeof value === "function"))
        return "an object";
    return typeof value + " " + String(value);
}

function errorOf(p, call) {
    try {
        p[call[0]].apply(p, call[1]);
    } catch (e) {
        return (e instanceof Error) + " " + e.message;
    }
    return "no error";
}

function checkShell(plugin) {
    var p = plugin.object;
    var name = plugin.name;
    var type = navigator.mimeTypes[plugin.mime];
    // WebKit keeps a MIME type's description in lower case.
    print(name + " identity: " + type.enabledPlugin.name + ", " + type.enabledPlugin.description + " (" +
          type.type + ": " + type.description.toLowerCase() + ")");
    print(name + " version: " + p.version);
    print(name + " testString: '" + p.testString + "', then '" + (p.testString = name + " mark") + "' reads '" +
          p.testString + "'");
    p.version = "2.0";
    print(name + " version after a write: " + p.version);

    var heard = [];
    var listener = function (text, count) { heard.push(text + count); };
    p.attachEvent("onecho", listener);
    var fn = function () {};
    var values = [["a text", "text"], [42, "integer"], [2.5, "fraction"], [true, "true"], [false, "false"],
                  [null, "null"], [p, "the plug-in"], [fn, "a function"]];
    for (var i = 0; i < values.length; i++) {
        var back = p.echo(values[i][0]);
        print(name + " echo of " + values[i][1] + ": " + describe(back) +
              ", the same: " + (back === values[i][0]));
    }
    print(name + " echo of nothing: " + describe(p.echo()));
    p.detachEvent("onecho", listener);
    p.echo("unheard");
    print(name + " onecho heard " + heard.length + " times, first '" + heard[0] + "', last '" + heard[heard.length - 1] +
          "'");

    var tests = [];  // how many values each "ontest" carried
    var counter = function () { tests.push(arguments.length); };
    p.attachEvent("ontest", counter);
    p.testEvent("extra", 2);  // a method without parameters ignores what it is given
    p.detachEvent("ontest", counter);
    p.testEvent();
    print(name + " ontest heard " + tests.length + " time(s), with " + tests.join(", ") + " values");

    print(name + " missing argument: " + errorOf(p, plugin.missing));
    print(name + " too many arguments: " + errorOf(p, plugin.tooMany));
    print(name + " argument of the wrong type: " + errorOf(p, plugin.badType));
}

function showOnloads() {
    for (var i = 0; i < PLUGINS.length; i++) {
        var calls = onloads[PLUGINS[i].name];
        var first = calls[0] || {object: false, ms: -1};
        print(PLUGINS[i].name + " onload: " + calls.length + " call(s), with the object: " + first.object +
              ", about 250 ms after embedding: " + (first.ms >= 240 && first.ms < 2000));
    }
}

// Calls ask() until it answers something other than the busy answer, then then(answer).
function whenFree(ask, busy, then, triesLeft) {
    if (triesLeft === undefined) triesLeft = 100;
    var answer = ask();
    if (answer !== busy || triesLeft === 0) {
        then(answer);
        return;
    }
    setTimeout(function () { whenFree(ask, busy, then, triesLeft - 1); }, 100);
}

// Each status a job reports, as a line; on its last one, then().
function reporter(label, last, then) {
    var seen = [];
    return function (status) {
        seen.push(status);
        if (last.indexOf(status) >= 0) {
            print(label + ": " + seen.join(" "));
            setTimeout(then, 0);
        }
    };
}

function navigationDevice(p, next) {
    var base = p.QUORIN_GetSystemPath(0).replace(/\/$/, "") + "/engine-checks";
    var note = base + "/note.txt";
    print("folder there before: " + p.QUORIN_CheckDirExist(base));
    print("folder made: " + p.QUORIN_CreateDirectory(base));
    print("note saved: " + p.QUORIN_SaveFile("hello from the page", note));
    print("note there: " + p.QUORIN_CheckFileExist(note) + ", " + p.QUORIN_GetFileSize(note) + " bytes, reads '" +
          p.QUORIN_LoadFile(note) + "'");
    print("folder lists: " + p.QUORIN_LoadFileList(base));
    print("note SHA-512: " + p.QUORIN_GetSHA512(note));
    print("note deleted: " + p.QUORIN_DeleteFile(note) + ", there now: " + p.QUORIN_CheckFileExist(note));

    var target = base + "/greeting.txt";
    var started = p.QUORIN_DownloadFile(simulator("server") + "greeting.txt", target, false,
                                        reporter("download", [9, 10, 11], function () {
        print("downloaded: " + p.QUORIN_GetFileSize(target) + " bytes, SHA-512 " + p.QUORIN_GetSHA512(target));
        next();
    }));
    print("download started: " + started);
}

function cyclingComputer(p, next) {
    var found = false;
    p.SPDR_SetDeviceConnect(function (status) {
        if (status !== 0 || found)
            return;
        found = true;
        setTimeout(function () {
            whenFree(function () { return p.SPDR_GetDeviceID(); }, "", function (id) {
                print("device: " + id + ", firmware " + p.SPDR_GetFirmwareVersion());
                whenFree(function () { return p.SPDR_LoadFileList(0, ""); }, "", function (list) {
                    var first = list.split("|")[0];
                    print("trainings: " + list);
                    whenFree(function () {
                        return p.SPDR_saveFile(first, reporter("download of " + first, [16, 18], uploadIt));
                    }, 1, function (answer) { print("download started: " + answer); });
                    function uploadIt() {
                        var path = p.SPDR_GetSystemPath() + first;
                        print("downloaded: " + p.SPDR_checkFilePoints(path) + " points, " +
                              p.SPDR_checkFileLaps(path) + " laps");
                        whenFree(function () {
                            return p.SPDR_copyFile(path, reporter("upload", [16, 18], next));
                        }, 1, function (answer) { print("upload started: " + answer); });
                    }
                });
            });
        }, 0);
    });
}

for (var i = 0; i < PLUGINS.length; i++) {
    var plugin = PLUGINS[i];
    onloads[plugin.name] = [];
    plugin.embeddedAt = Date.now();
    plugin.object = embed(plugin.mime, {onload: plugin.onload});
}
for (var j = 0; j < PLUGINS.length; j++)
    checkShell(PLUGINS[j]);

waitingForOnload = function () {
    var navigation = typeof simulator === "function";
    var device = navigation ? navigationDevice : cyclingComputer;
    device(PLUGINS[navigation ? 1 : 0].object, function () {
        // One more plug-in's onload comes a quarter second after it is embedded: a second
        // call for the first two would have come by then.
        var shown = false;
        var finish = function () {
            if (shown)
                return;
            shown = true;
            showOnloads();
            done();
        };
        embed(PLUGINS[0].mime, {onload: function lastLoaded() { finish(); }});
        setTimeout(finish, 5000);  // in case no onload ever comes
    });
};
continueOnceLoaded();
// A page whose onload never comes goes on after a while, and says so at the end.
setTimeout(function () {
    if (waitingForOnload)
        goOn();
}, 5000);
