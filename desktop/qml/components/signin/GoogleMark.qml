// Google's four-colour G, drawn as four arcs and the bar.
import QtQuick

Canvas {
    id: mark

    implicitWidth: 18
    implicitHeight: 18

    onPaint: {
        var ctx = getContext("2d");
        var s = Math.min(width, height);
        var c = s / 2;
        var r = s * 0.36;
        ctx.reset();
        ctx.lineWidth = s * 0.18;
        ctx.lineCap = "butt";
        var arcs = [
            {
                "from": -0.25,
                "to": 0.25,
                "color": "#4285F4"
            },
            {
                "from": 0.25,
                "to": 0.6,
                "color": "#34A853"
            },
            {
                "from": 0.6,
                "to": 0.85,
                "color": "#FBBC05"
            },
            {
                "from": 0.85,
                "to": 1.3,
                "color": "#EA4335"
            }
        ];
        for (var i = 0; i < arcs.length; ++i) {
            ctx.beginPath();
            ctx.strokeStyle = arcs[i].color;
            // The blue arc stops at the bar; the red one starts just above it.
            var start = i === 0 ? 0 : arcs[i].from * Math.PI;
            ctx.arc(c, c, r, start, arcs[i].to * Math.PI, false);
            ctx.stroke();
        }
        ctx.fillStyle = "#4285F4";
        ctx.fillRect(c, c - s * 0.09, r + s * 0.09, s * 0.18);
    }
}
