// The onload param names a page function, or is one; each is called with the plug-in's
// script object once the plug-in is ready.
var seen = [];
function note(text) {
    seen.push(text);
    if (seen.length === 2) {
        seen.sort();
        print(seen.join("\n"));
        done();
    }
}
var loadedByName = function (plugin) { note("by name: " + plugin.echo("a")); };
embed("application/quorin-spindra-sync", {onload: "loadedByName"});
embed("application/quorin-spindra-sync", {onload: function (plugin) { note("as a function: " + plugin.version); }});
