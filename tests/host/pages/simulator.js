// simulator(command) talks to the device simulator named in QUORIN_SIMULATOR: a fresh
// connection per call, the reply's text or an Error. Run with the test's fake simulator,
// with one that cannot be reached, and with none.
function ask(command) {
    try {
        return JSON.stringify(simulator(command));
    } catch (e) {
        return e.name + ": " + e.message;
    }
}

print(typeof simulator);
if (typeof simulator !== "undefined") {
    ["plug", "server", "echo two  words ", "eof", "unplug", "refuse", "mumble", "hangup", "big",
     "plug\nunplug", "plug\r"].forEach(function (command) {
        print(JSON.stringify(command), "->", ask(command));
    });
    print(ask(42));
}
