// The plug-in's script errors arrive as exceptions with its own text.
var p = embed("application/quorin-spindra-sync");
try {
    p.SPDR_LoadFileList();
} catch (e) {
    print(e instanceof Error, e.message);
}
try {
    p.noSuchMember();
} catch (e) {
    print("unknown member:", e instanceof TypeError);
}
try {
    embed("application/x-nobody-serves-this");
} catch (e) {
    print(e.message);
}
// An object that holds itself cannot be copied for the plug-in: a script error, not a crash.
var loop = {};
loop.self = loop;
try {
    p.echo(loop);
} catch (e) {
    print(e instanceof Error, e.message);
}
print(p.echo("echoed"), typeof p.version);
exit(5);
print("not reached");
