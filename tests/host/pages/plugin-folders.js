// Each MIME type is served by the module in the plug-in folders that lists it.
var sync = embed("application/quorin-spindra-sync");
var device = embed("application/quorin-device-sync");
print(sync.echo("spindra"), typeof sync.SPDR_GetSystemPath, typeof device.version);
print("SPDR_GetUUID" in sync, "SPDR_GetUUID" in device);
sync.testString = "kept";
print(sync.echo(sync) === sync, sync.echo({a: 1, b: "two"}).b);
done();
