// The "Ajan Oturumları (Agent Sessions)" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Ajan Oturumları (Agent Sessions)"
    subtitle: "Otonom ajan oturumlarınızı izleyin."
    icon: "bot"
}
