// The "Nothing needs your attention" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Nothing needs your attention"
    subtitle: "İlgilenmeniz gereken bir bildirim yok"
    icon: "bell"
}
