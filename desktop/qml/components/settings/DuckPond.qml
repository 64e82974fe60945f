// The Qlayground: a pond whose water waves, a duck that bobs and swims towards clicks, and fading ripples.
import QtQuick

Rectangle {
    id: pond

    required property var rootObj
    // The animation advances only while this is true (the category is on screen).
    property bool running: false
    property real waveTime: 0
    property real duckX: width > 0 ? width / 2 : 200
    property var ripples: []
    readonly property real waterLevel: 180
    readonly property real duckY: waterLevel + 8 * Math.sin(3 * waveTime)
    readonly property bool dark: rootObj.darkTheme

    function waterY(x) {
        return waterLevel + 6 * Math.sin(0.02 * x + 2 * waveTime);
    }

    // One step of 20 ms: the waves move on and every ripple fades a little and widens.
    function tick() {
        waveTime += 0.05;
        var next = [];
        for (var i = 0; i < ripples.length; ++i) {
            var r = ripples[i];
            var opacity = r.opacity - 0.02;
            if (opacity > 0.0001)
                next.push({
                    "x": r.x,
                    "y": r.y,
                    "radius": r.radius + 1.2,
                    "opacity": opacity
                });
        }
        ripples = next;
        canvas.requestPaint();
    }

    function poke(x, y) {
        var next = ripples.slice();
        next.push({
            "x": x,
            "y": y,
            "radius": 4,
            "opacity": 0.9
        });
        ripples = next;
        duckX += (x - duckX) * 0.3;
        canvas.requestPaint();
    }

    implicitHeight: 320
    radius: 14
    color: dark ? "#0b1020" : "#bae6fd"

    onDarkChanged: canvas.requestPaint()
    onWidthChanged: canvas.requestPaint()

    Timer {
        id: clock
        objectName: "pondTimer"
        interval: 20
        repeat: true
        running: pond.running
        onTriggered: pond.tick()
    }

    Canvas {
        id: canvas
        anchors.fill: parent
        antialiasing: true

        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var w = width;
            var h = height;
            var t = pond.waveTime;
            var dark = pond.dark;

            ctx.beginPath();
            ctx.roundedRect(0, 0, w, h, pond.radius, pond.radius);
            ctx.clip();

            // Sky, sun or moon, and two slow clouds.
            var sky = ctx.createLinearGradient(0, 0, 0, pond.waterLevel);
            sky.addColorStop(0, dark ? "#0b1020" : "#bae6fd");
            sky.addColorStop(1, dark ? "#1e1b4b" : "#f0f9ff");
            ctx.fillStyle = sky;
            ctx.fillRect(0, 0, w, h);
            if (dark) {
                ctx.fillStyle = "#fef3c7";
                ctx.beginPath();
                ctx.arc(w - 80, 62, 22, 0, Math.PI * 2);
                ctx.fill();
                ctx.fillStyle = "#0f1430";
                ctx.beginPath();
                ctx.arc(w - 70, 56, 20, 0, Math.PI * 2);
                ctx.fill();
                ctx.fillStyle = "rgba(255, 255, 255, 0.8)";
                var stars = [[60, 40], [140, 78], [230, 30], [330, 64], [420, 24], [520, 70], [600, 36]];
                for (var s = 0; s < stars.length; ++s) {
                    if (stars[s][0] > w - 120)
                        continue;
                    ctx.beginPath();
                    ctx.arc(stars[s][0], stars[s][1], 1.3, 0, Math.PI * 2);
                    ctx.fill();
                }
            } else {
                ctx.fillStyle = "#fbbf24";
                ctx.beginPath();
                ctx.arc(w - 80, 62, 26, 0, Math.PI * 2);
                ctx.fill();
                ctx.fillStyle = "rgba(255, 255, 255, 0.9)";
                var clouds = [[(60 + t * 6) % (w + 120) - 60, 58], [(w * 0.5 + t * 4) % (w + 120) - 60, 34]];
                for (var c = 0; c < clouds.length; ++c) {
                    var cx = clouds[c][0];
                    var cy = clouds[c][1];
                    var puffs = [[cx, cy, 14], [cx + 16, cy - 6, 17], [cx + 34, cy, 13]];
                    for (var q = 0; q < puffs.length; ++q) {
                        ctx.beginPath();
                        ctx.arc(puffs[q][0], puffs[q][1], puffs[q][2], 0, Math.PI * 2);
                        ctx.fill();
                    }
                }
            }

            // Water below the wave line, sampled every 20 pixels.
            var water = ctx.createLinearGradient(0, pond.waterLevel - 8, 0, h);
            water.addColorStop(0, dark ? "#1d4ed8" : "#60a5fa");
            water.addColorStop(1, dark ? "#172554" : "#2563eb");
            ctx.fillStyle = water;
            ctx.beginPath();
            ctx.moveTo(0, h);
            for (var x = 0; x <= w + 20; x += 20)
                ctx.lineTo(x, pond.waterY(x));
            ctx.lineTo(w + 20, h);
            ctx.closePath();
            ctx.fill();
            ctx.strokeStyle = dark ? "rgba(191, 219, 254, 0.7)" : "rgba(255, 255, 255, 0.85)";
            ctx.lineWidth = 2;
            ctx.beginPath();
            ctx.moveTo(0, pond.waterY(0));
            for (var x2 = 20; x2 <= w + 20; x2 += 20)
                ctx.lineTo(x2, pond.waterY(x2));
            ctx.stroke();

            // Lily pads riding the waves.
            var pads = [[w * 0.22, 236], [w * 0.68, 262], [w * 0.86, 218]];
            for (var p = 0; p < pads.length; ++p) {
                var px = pads[p][0];
                var py = pads[p][1] + 3 * Math.sin(2 * t + p);
                ctx.fillStyle = dark ? "#15803d" : "#22c55e";
                ctx.beginPath();
                ctx.ellipse(px - 20, py - 7, 40, 14);
                ctx.fill();
                ctx.fillStyle = water;
                ctx.beginPath();
                ctx.moveTo(px, py);
                ctx.lineTo(px + 20, py - 5);
                ctx.lineTo(px + 20, py + 2);
                ctx.closePath();
                ctx.fill();
                if (p === 1) {
                    ctx.fillStyle = "#f9a8d4";
                    ctx.beginPath();
                    ctx.arc(px - 6, py - 5, 5, 0, Math.PI * 2);
                    ctx.fill();
                }
            }

            // Reeds at both banks, swaying a little.
            ctx.strokeStyle = dark ? "#166534" : "#16a34a";
            ctx.lineWidth = 3;
            ctx.lineCap = "round";
            for (var k = 0; k < 5; ++k) {
                var rx = 22 + k * 10;
                ctx.beginPath();
                ctx.moveTo(rx, h);
                ctx.quadraticCurveTo(rx - 6, h - 60, rx + 2 + 4 * Math.sin(t + k), h - 100 - (k % 3) * 14);
                ctx.stroke();
                var lx = w - 30 - k * 9;
                ctx.beginPath();
                ctx.moveTo(lx, h);
                ctx.quadraticCurveTo(lx + 6, h - 50, lx - 2 + 4 * Math.sin(t + k + 1), h - 80 - (k % 2) * 18);
                ctx.stroke();
            }
            ctx.fillStyle = dark ? "#78350f" : "#92400e";
            for (var b = 0; b < 2; ++b) {
                var bx = 30 + b * 20;
                ctx.beginPath();
                ctx.ellipse(bx - 3, h - 118 - b * 14 + 2 * Math.sin(t + b), 6, 16);
                ctx.fill();
            }

            // Ripples.
            for (var i = 0; i < pond.ripples.length; ++i) {
                var r = pond.ripples[i];
                ctx.strokeStyle = "rgba(255, 255, 255, " + r.opacity + ")";
                ctx.lineWidth = 2;
                ctx.beginPath();
                ctx.ellipse(r.x - r.radius, r.y - r.radius * 0.45, r.radius * 2, r.radius * 0.9);
                ctx.stroke();
            }

            // The duck: tail, body, wing, head, eye and beak, half under the water.
            var dx = pond.duckX;
            var dy = pond.duckY;
            ctx.fillStyle = "#facc15";
            ctx.beginPath();
            ctx.moveTo(dx - 26, dy - 12);
            ctx.lineTo(dx - 42, dy - 30);
            ctx.lineTo(dx - 18, dy - 20);
            ctx.closePath();
            ctx.fill();
            ctx.beginPath();
            ctx.ellipse(dx - 32, dy - 26, 62, 36);
            ctx.fill();
            ctx.beginPath();
            ctx.arc(dx + 20, dy - 34, 15, 0, Math.PI * 2);
            ctx.fill();
            ctx.fillStyle = "#eab308";
            ctx.beginPath();
            ctx.moveTo(dx - 20, dy - 14);
            ctx.quadraticCurveTo(dx - 4, dy - 26, dx + 10, dy - 12);
            ctx.quadraticCurveTo(dx - 4, dy - 4, dx - 20, dy - 14);
            ctx.fill();
            ctx.fillStyle = "#f97316";
            ctx.beginPath();
            ctx.moveTo(dx + 32, dy - 37);
            ctx.quadraticCurveTo(dx + 46, dy - 34, dx + 44, dy - 30);
            ctx.lineTo(dx + 32, dy - 29);
            ctx.closePath();
            ctx.fill();
            ctx.fillStyle = "#18181b";
            ctx.beginPath();
            ctx.arc(dx + 24, dy - 38, 2.4, 0, Math.PI * 2);
            ctx.fill();
            ctx.fillStyle = "#ffffff";
            ctx.beginPath();
            ctx.arc(dx + 24.8, dy - 38.8, 0.8, 0, Math.PI * 2);
            ctx.fill();
            ctx.fillStyle = dark ? "rgba(29, 78, 216, 0.7)" : "rgba(96, 165, 250, 0.7)";
            ctx.beginPath();
            ctx.ellipse(dx - 40, pond.waterY(dx) + 1, 80, 10);
            ctx.fill();
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: function (mouse) {
            pond.poke(mouse.x, mouse.y);
        }
    }
}
