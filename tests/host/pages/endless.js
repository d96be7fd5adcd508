// A page that never ends is cut off at the time limit.
print("started");
setInterval(function () {}, 50);
