// The home page's decorative activity calendar: two tabs, month labels and 48 weeks of cells.
import QtQuick
import QtQuick.Layouts
import "../../js/format.js" as Format
import "../common"

Card {
    id: grid

    readonly property int columns: 48
    readonly property int rows: 7
    readonly property int cell: 10
    readonly property int gap: 3
    readonly property var months: ["Dec", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov"]
    property string tab: "Sessions"
    // The cell under the pointer, -1 for none; leaving one cell may be reported after entering the next.
    property int hoveredCell: -1
    readonly property string hoverText: hoveredCell < 0 ? "" : Format.activityCaption(Math.floor(hoveredCell / rows), hoveredCell % rows)
    readonly property string caption: hoverText !== "" ? hoverText : (tab === "Sessions" ? "1,428 sessions in the last year" : "32,450 credits used")
    readonly property bool dark: rootObj.darkTheme

    function cellAt(column, row) {
        return cells.itemAt(column * rows + row);
    }

    implicitWidth: columns * (cell + gap) - gap + 36
    implicitHeight: layout.implicitHeight + 28

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 14
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 10

        RowLayout {
            Layout.fillWidth: true

            TabStrip {
                id: tabs
                objectName: "activityTabs"
                rootObj: grid.rootObj
                tabs: ["Sessions", "Credits"]
                current: grid.tab
                onChosen: function (name) {
                    grid.tab = name;
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Text {
                objectName: "activityCaption"
                textFormat: Text.PlainText
                text: grid.caption
                color: grid.rootObj.theme.textSecondary
                font.pixelSize: 12
            }
        }

        Item {
            Layout.preferredWidth: grid.columns * (grid.cell + grid.gap) - grid.gap
            Layout.preferredHeight: 14

            Repeater {
                model: grid.months

                delegate: Text {
                    textFormat: Text.PlainText
                    required property int index
                    required property string modelData
                    x: index * 4 * (grid.cell + grid.gap)
                    text: modelData
                    color: grid.rootObj.theme.textMuted
                    font.pixelSize: 10
                }
            }
        }

        Grid {
            id: cellGrid
            rows: grid.rows
            flow: Grid.TopToBottom
            spacing: grid.gap

            Repeater {
                id: cells
                model: grid.columns * grid.rows

                delegate: Rectangle {
                    id: cellItem
                    required property int index
                    readonly property int column: Math.floor(index / grid.rows)
                    readonly property int row: index % grid.rows
                    readonly property int level: Format.activityLevel(column, row)
                    width: grid.cell
                    height: grid.cell
                    radius: 2
                    color: Format.activityColour(level, grid.dark)
                    border.color: cellMouse.containsMouse ? (grid.dark ? "#f0f0f5" : "#18181b") : "transparent"
                    border.width: 1

                    MouseArea {
                        id: cellMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onContainsMouseChanged: {
                            if (containsMouse)
                                grid.hoveredCell = cellItem.index;
                            else if (grid.hoveredCell === cellItem.index)
                                grid.hoveredCell = -1;
                        }
                    }
                }
            }
        }

        Row {
            Layout.alignment: Qt.AlignRight
            spacing: 4

            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: "Less"
                color: grid.rootObj.theme.textMuted
                font.pixelSize: 10
            }

            Repeater {
                model: 5

                delegate: Rectangle {
                    required property int index
                    anchors.verticalCenter: parent.verticalCenter
                    width: grid.cell
                    height: grid.cell
                    radius: 2
                    color: Format.activityColour(index, grid.dark)
                }
            }

            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: "More"
                color: grid.rootObj.theme.textMuted
                font.pixelSize: 10
            }
        }
    }
}
