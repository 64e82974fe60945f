// The period's daily tokens as stacked bars (input, output) with the day's requests as a line.
import QtQuick
import QtGraphs
import "../../js/adminFormat.js" as AdminFormat
import "../../js/format.js" as Format

Column {
    id: chart

    required property var rootObj
    // One entry per day of the period (AdminFormat.dailySeries).
    property var series: []
    // The day under the pointer, or -1.
    property int hoveredIndex: -1
    readonly property var hoveredDay: hoveredIndex >= 0 && hoveredIndex < series.length ? series[hoveredIndex] : null
    readonly property real axisMax: {
        var most = 0;
        for (var i = 0; i < series.length; ++i)
            most = Math.max(most, series[i].inputTokens + series[i].outputTokens);
        return AdminFormat.axisTop(most);
    }
    readonly property var linePoints: AdminFormat.requestLine(series, axisMax)
    readonly property color inputColour: "#7c3aed"
    readonly property color outputColour: "#10b981"
    readonly property color lineColour: "#f59e0b"
    // The graph is made the first time the chart is shown: a window that never opens the console
    // never starts the graph's renderer.
    property bool wanted: false
    readonly property var graph: graphLoader.item
    readonly property var requestLine: graph ? graph.line : null

    function dayText(day) {
        if (!day)
            return "";
        return day.day + " · " + rootObj.t("admin_input_tokens") + " " + Format.groupedNumber(day.inputTokens) + " · " + rootObj.t("admin_output_tokens") + " " + Format.groupedNumber(day.outputTokens) + " · " + rootObj.t("admin_requests") + " " + day.requests;
    }

    function refillLine() {
        if (!requestLine)
            return;
        requestLine.clear();
        for (var i = 0; i < linePoints.length; ++i)
            requestLine.append(linePoints[i].x, linePoints[i].y);
    }

    spacing: 8
    onLinePointsChanged: refillLine()
    onVisibleChanged: if (visible)
        wanted = true
    Component.onCompleted: wanted = visible

    Row {
        spacing: 16

        Repeater {
            model: [
                {
                    "label": chart.rootObj.t("admin_input_tokens"),
                    "colour": chart.inputColour
                },
                {
                    "label": chart.rootObj.t("admin_output_tokens"),
                    "colour": chart.outputColour
                },
                {
                    "label": chart.rootObj.t("admin_requests_line"),
                    "colour": chart.lineColour
                }
            ]

            delegate: Row {
                required property var modelData
                spacing: 6

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                    radius: 3
                    color: parent.modelData.colour
                }

                Text {
                    textFormat: Text.PlainText
                    text: parent.modelData.label
                    color: chart.rootObj.theme.textSecondary
                    font.pixelSize: 12
                }
            }
        }
    }

    Loader {
        id: graphLoader
        width: parent.width
        height: 260
        active: chart.wanted
        onLoaded: chart.refillLine()

        sourceComponent: Component {
            GraphsView {
                property alias line: requestLine

                objectName: "dailyGraph"

                theme: GraphsTheme {
                    backgroundVisible: false
                    plotAreaBackgroundColor: chart.rootObj.theme.surfaceColor
                    labelTextColor: chart.rootObj.theme.textSecondary
                    grid.mainColor: chart.rootObj.theme.borderColor
                    grid.subColor: chart.rootObj.theme.borderColor
                    axisX.mainColor: chart.rootObj.theme.borderColor
                    axisY.mainColor: chart.rootObj.theme.borderColor
                    axisX.labelTextColor: chart.rootObj.theme.textMuted
                    axisY.labelTextColor: chart.rootObj.theme.textMuted
                    axisXLabelFont.pixelSize: 10
                    axisYLabelFont.pixelSize: 10
                }

                axisX: BarCategoryAxis {
                    categories: AdminFormat.seriesColumn(chart.series, "label")
                    gridVisible: false
                    subGridVisible: false
                }

                axisY: ValueAxis {
                    min: 0
                    max: chart.axisMax
                    tickInterval: chart.axisMax / 4
                    labelDecimals: 0
                    subGridVisible: false
                }

                BarSeries {
                    id: bars
                    barsType: BarSeries.BarsType.Stacked
                    barWidth: 0.7
                    hoverable: true
                    onHover: function (name, position, value) {
                        chart.hoveredIndex = Math.round(value.x);
                    }
                    onHoverExit: function () {
                        chart.hoveredIndex = -1;
                    }

                    BarSet {
                        label: chart.rootObj.t("admin_input_tokens")
                        color: chart.inputColour
                        borderWidth: 0
                        values: AdminFormat.seriesColumn(chart.series, "inputTokens")
                    }

                    BarSet {
                        label: chart.rootObj.t("admin_output_tokens")
                        color: chart.outputColour
                        borderWidth: 0
                        values: AdminFormat.seriesColumn(chart.series, "outputTokens")
                    }
                }

                LineSeries {
                    id: requestLine
                    color: chart.lineColour
                    width: 2
                }
            }
        }
    }

    Text {
        objectName: "hoverCaption"
        width: parent.width
        height: 18
        text: chart.hoveredDay ? chart.dayText(chart.hoveredDay) : ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: chart.rootObj.theme.textSecondary
        font.pixelSize: 12
    }
}
