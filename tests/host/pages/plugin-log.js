// Run with --plugin-log: what the plug-in prints (to stdout and to stderr) goes to the log;
// the page's lines and its uncaught error stay on stdout and stderr.
var p = embed("application/quorin-device-sync");
print("before");
print("free", p.QUORIN_GetDeviceFreeMem("/no/such/mount"));  // the plug-in's lines on stdout
var dir = p.QUORIN_GetSystemPath(0) + "/plugin-log";
// ... and on stderr
print("created", p.QUORIN_CreateDirectory(dir), "deleted", p.QUORIN_DeleteDirectory(dir));
console.log("after");
throw new Error("page failure");
