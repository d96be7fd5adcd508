// The globals quorin-page gives a page, made of the engine's own DOM: loaded before the
// page's script by qtwebkit-page.py, whose runner object is window.pageRunner.
(function () {
    var runner = window.pageRunner;
    var functionCount = 0;

    function line(args) {
        return Array.prototype.map.call(args, String).join(" ");
    }

    window.print = function () { runner.out(line(arguments)); };
    console.log = console.info = function () { runner.out(line(arguments)); };
    console.warn = console.error = function () { runner.err(line(arguments)); };
    window.done = function () { runner.finish(0); };
    // The run ends with code; what the throw leaves uncaught after that is not reported.
    window.exit = function (code) {
        runner.finish(code | 0);
        throw new Error("exit");
    };
    window.onerror = function (message, source, lineNumber) {
        runner.fail(message + "\n    at " + source.replace(/^.*\//, "") + ":" + lineNumber);
        return true;
    };

    // A param naming a function takes the function's name as a global, as quorin-page does.
    function paramValue(value) {
        if (typeof value !== "function")
            return String(value);
        var name = value.name || "pageFunction" + (++functionCount);
        window[name] = value;
        return name;
    }

    window.embed = function (mimeType, params) {
        if (!navigator.mimeTypes[mimeType])
            throw new Error("no plug-in handles " + mimeType);
        var object = document.createElement("object");
        object.type = mimeType;
        object.width = 1;
        object.height = 1;
        for (var key in params || {}) {
            var param = document.createElement("param");
            param.name = key;
            param.value = paramValue(params[key]);
            object.appendChild(param);
        }
        document.body.appendChild(object);
        // The engine starts the plug-in when a script first looks at the element's members.
        void ("version" in object);
        return object;
    };

    if (runner.hasSimulator()) {
        window.simulator = function (command) {
            if (typeof command !== "string")
                throw new TypeError("simulator needs a command text");
            var reply = runner.simulator(command);
            var colon = reply.indexOf(":");
            var kind = reply.slice(0, colon), text = reply.slice(colon + 1);
            if (kind === "ok")
                return text;
            throw kind === "type" ? new TypeError(text) : new Error(text);
        };
    }
})();
