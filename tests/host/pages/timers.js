// Timers run in the order they fall due; cleared ones never run; an error thrown in a
// timer is uncaught and ends the page with status 1.
var ticks = 0;
setTimeout(function () { print("60 ms"); }, 60);
setTimeout(function () { print("10 ms"); }, 10);
var never = setTimeout(function () { print("cleared"); }, 20);
clearTimeout(never);
var every = setInterval(function () {
    ticks++;
    print("tick", ticks);
    if (ticks === 3) {
        clearInterval(every);
        setTimeout(function () { throw new Error("late failure"); }, 50);
    }
}, 40);
setTimeout(function () { print("not reached"); }, 5000);
