// The coding mode's picture: an apple tree with a falling apple, the year 1666 and a round stamp.
import QtQuick

Canvas {
    id: art

    property bool dark: false

    implicitWidth: 170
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
        var ink = dark ? "#e4e4ea" : "#27272a";
        var leafDeep = dark ? "#1f7a4d" : "#2f8f5b";
        var leafLight = dark ? "#2fa36a" : "#4cb27a";

        // Ground.
        ctx.strokeStyle = dark ? "#3a3a48" : "#d4d4d8";
        ctx.lineWidth = 1.5;
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(2, 69);
        ctx.lineTo(52, 69);
        ctx.stroke();

        // Trunk, wider at the foot, with one branch.
        ctx.fillStyle = dark ? "#9a6b45" : "#7c4a23";
        ctx.beginPath();
        ctx.moveTo(21, 69);
        ctx.lineTo(24, 36);
        ctx.lineTo(28, 36);
        ctx.lineTo(31, 69);
        ctx.closePath();
        ctx.fill();
        ctx.strokeStyle = ctx.fillStyle;
        ctx.lineWidth = 2.5;
        ctx.beginPath();
        ctx.moveTo(27, 46);
        ctx.quadraticCurveTo(34, 42, 37, 34);
        ctx.stroke();

        // Canopy from overlapping rounds, the lighter ones in front.
        var rounds = [[14, 26, 12, leafDeep], [26, 16, 14, leafDeep], [39, 26, 12, leafDeep], [20, 28, 10, leafLight], [33, 22, 10, leafLight], [26, 30, 9, leafLight]];
        for (var i = 0; i < rounds.length; ++i) {
            ctx.fillStyle = rounds[i][3];
            ctx.beginPath();
            ctx.arc(rounds[i][0], rounds[i][1], rounds[i][2], 0, Math.PI * 2);
            ctx.fill();
        }

        // Apples on the tree and one on its way down, with motion marks above it.
        ctx.fillStyle = "#ef4444";
        var apples = [[17, 21], [31, 13], [37, 28]];
        for (var a = 0; a < apples.length; ++a) {
            ctx.beginPath();
            ctx.arc(apples[a][0], apples[a][1], 2.6, 0, Math.PI * 2);
            ctx.fill();
        }
        ctx.beginPath();
        ctx.arc(47, 55, 4, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = leafLight;
        ctx.beginPath();
        ctx.ellipse(47, 48.5, 4, 2.5);
        ctx.fill();
        ctx.strokeStyle = dark ? "#686877" : "#a1a1aa";
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(44, 42);
        ctx.lineTo(44, 46);
        ctx.moveTo(50, 40);
        ctx.lineTo(50, 45);
        ctx.stroke();

        // The year.
        ctx.fillStyle = ink;
        ctx.font = "bold 17px serif";
        ctx.textAlign = "left";
        ctx.textBaseline = "middle";
        ctx.fillText("1666", 57, 44);

        // The stamp, a little turned, in two rings.
        var stamp = dark ? "#a78bfa" : "#7c3aed";
        ctx.save();
        ctx.translate(138, 36);
        ctx.rotate(-0.2);
        ctx.strokeStyle = stamp;
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.arc(0, 0, 30, 0, Math.PI * 2);
        ctx.stroke();
        ctx.lineWidth = 0.8;
        ctx.beginPath();
        ctx.arc(0, 0, 25.5, 0, Math.PI * 2);
        ctx.stroke();
        for (var s = 0; s < 2; ++s) {
            var sx = s === 0 ? -19 : 19;
            ctx.fillStyle = stamp;
            ctx.beginPath();
            ctx.arc(sx, 0, 1.3, 0, Math.PI * 2);
            ctx.fill();
        }
        ctx.fillStyle = stamp;
        ctx.textAlign = "center";
        ctx.font = "bold 8px sans-serif";
        ctx.fillText("The Apple", 0, -5);
        ctx.beginPath();
        ctx.moveTo(-13, 1.5);
        ctx.lineTo(13, 1.5);
        ctx.stroke();
        ctx.font = "5.5px sans-serif";
        ctx.fillText("Gravity - 1666", 0, 8);
        ctx.restore();
    }
}
