// An error nobody catches ends the page with status 1.
var p = embed("application/quorin-spindra-sync");
print("before");
p.SPDR_LoadFileList();
print("not reached");
