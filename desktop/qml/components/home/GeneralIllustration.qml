// The general mode's picture: a yellow flower on a stem with two leaves and a bee on its way to it.
import QtQuick

Canvas {
    id: art

    property bool dark: false

    implicitWidth: 80
    implicitHeight: 72
    antialiasing: true
    onDarkChanged: requestPaint()
    onVisibleChanged: if (visible)
        requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        var ctx = getContext("2d");
        ctx.reset();
        var stem = dark ? "#2fa36a" : "#2f8f5b";
        var ink = dark ? "#e4e4ea" : "#27272a";

        // Stem and leaves.
        ctx.strokeStyle = stem;
        ctx.lineWidth = 3;
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(32, 70);
        ctx.bezierCurveTo(30, 58, 36, 46, 32, 32);
        ctx.stroke();
        ctx.fillStyle = stem;
        ctx.beginPath();
        ctx.moveTo(32, 60);
        ctx.quadraticCurveTo(18, 56, 14, 46);
        ctx.quadraticCurveTo(28, 48, 32, 60);
        ctx.fill();
        ctx.beginPath();
        ctx.moveTo(33, 52);
        ctx.quadraticCurveTo(46, 50, 50, 40);
        ctx.quadraticCurveTo(37, 42, 33, 52);
        ctx.fill();

        // Petals round a brown heart.
        ctx.fillStyle = "#facc15";
        for (var i = 0; i < 8; ++i) {
            var angle = i * Math.PI / 4;
            ctx.save();
            ctx.translate(32, 24);
            ctx.rotate(angle);
            ctx.beginPath();
            ctx.ellipse(4, -4.5, 13, 9);
            ctx.fill();
            ctx.restore();
        }
        ctx.fillStyle = "#eab308";
        ctx.beginPath();
        ctx.arc(32, 24, 8, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = "#92400e";
        ctx.beginPath();
        ctx.arc(32, 24, 6, 0, Math.PI * 2);
        ctx.fill();

        // The bee's dotted way in.
        ctx.fillStyle = dark ? "#686877" : "#a1a1aa";
        var trail = [[50, 22], [53, 17], [57, 14], [61, 13]];
        for (var d = 0; d < trail.length; ++d) {
            ctx.beginPath();
            ctx.arc(trail[d][0], trail[d][1], 0.9, 0, Math.PI * 2);
            ctx.fill();
        }

        // Wings, body with stripes, head and sting.
        ctx.fillStyle = dark ? "rgba(191, 219, 254, 0.55)" : "rgba(147, 197, 253, 0.7)";
        ctx.beginPath();
        ctx.ellipse(63, 1, 8, 9);
        ctx.fill();
        ctx.beginPath();
        ctx.ellipse(69, 2, 7, 8);
        ctx.fill();
        ctx.fillStyle = "#f59e0b";
        ctx.beginPath();
        ctx.ellipse(62, 9, 15, 10);
        ctx.fill();
        ctx.fillStyle = ink;
        ctx.fillRect(66, 9.5, 2, 9);
        ctx.fillRect(70, 10.5, 2, 7);
        ctx.beginPath();
        ctx.arc(62, 14, 3.2, 0, Math.PI * 2);
        ctx.fill();
        ctx.beginPath();
        ctx.moveTo(77, 14);
        ctx.lineTo(80, 14);
        ctx.lineTo(77, 15.5);
        ctx.fill();
    }
}
