// The "Automations" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Automations"
    subtitle: "Zamanlanmış görevler ve şablonlar burada yönetilecek."
    icon: "clock"
}
