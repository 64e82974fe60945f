// The "Eklentiler & Eklenti Mağazası" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Eklentiler & Eklenti Mağazası"
    subtitle: "Eklentileri yükleyin ve güncelleyin."
    icon: "puzzle"
}
