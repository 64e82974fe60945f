// Invisible borders that let the frameless window be resized from its edges and corners.
import QtQuick

Item {
    id: edges

    required property var window
    property int grip: 5

    visible: window.visibility !== Window.Maximized && window.visibility !== Window.FullScreen

    component Edge: MouseArea {
        required property int edgesToMove
        property var targetWindow
        acceptedButtons: Qt.LeftButton
        onPressed: targetWindow.startSystemResize(edgesToMove)
    }

    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.LeftEdge
        x: 0
        y: edges.grip
        width: edges.grip
        height: parent.height - 2 * edges.grip
        cursorShape: Qt.SizeHorCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.RightEdge
        x: parent.width - edges.grip
        y: edges.grip
        width: edges.grip
        height: parent.height - 2 * edges.grip
        cursorShape: Qt.SizeHorCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.BottomEdge
        x: edges.grip
        y: parent.height - edges.grip
        width: parent.width - 2 * edges.grip
        height: edges.grip
        cursorShape: Qt.SizeVerCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.TopEdge
        x: edges.grip
        y: 0
        width: parent.width - 2 * edges.grip
        height: edges.grip
        cursorShape: Qt.SizeVerCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.LeftEdge | Qt.TopEdge
        x: 0
        y: 0
        width: edges.grip
        height: edges.grip
        cursorShape: Qt.SizeFDiagCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.RightEdge | Qt.BottomEdge
        x: parent.width - edges.grip
        y: parent.height - edges.grip
        width: edges.grip
        height: edges.grip
        cursorShape: Qt.SizeFDiagCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.RightEdge | Qt.TopEdge
        x: parent.width - edges.grip
        y: 0
        width: edges.grip
        height: edges.grip
        cursorShape: Qt.SizeBDiagCursor
    }
    Edge {
        targetWindow: edges.window
        edgesToMove: Qt.LeftEdge | Qt.BottomEdge
        x: 0
        y: parent.height - edges.grip
        width: edges.grip
        height: edges.grip
        cursorShape: Qt.SizeBDiagCursor
    }
}
