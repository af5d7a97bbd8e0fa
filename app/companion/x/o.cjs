/* Foliobind's skin: quiet greys, one blue accent for the main action. */
QWidget#Form1 {
    background-color: #eef1f5;
}
QGroupBox#Frame3 {
    background-color: #eef1f5;
    border: 1px solid #b9c2cf;
    border-radius: 4px;
    margin-top: 8px;
    padding-top: 4px;
}
QGroupBox#Frame3::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 3px;
    color: #1f3a5f;
}
QPushButton {
    color: #1b1f24;
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e3e8ef);
    border: 1px solid #a9b4c2;
    border-radius: 4px;
    padding: 2px 6px;
}
QPushButton:hover {
    border-color: #4a7bd0;
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d9e5f7);
}
QPushButton:pressed {
    background-color: #c9d8f0;
}
QPushButton#PushButton2 {
    color: #ffffff;
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4f86d9, stop:1 #2f63b5);
    border-color: #24508f;
}
QPushButton#PushButton2:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5e93e3, stop:1 #3770c4);
}
QTreeWidget#ListView1 {
    background-color: #ffffff;
    border: 1px solid #a9b4c2;
    selection-background-color: #2f63b5;
    selection-color: #ffffff;
}
QHeaderView::section {
    background-color: #e3e8ef;
    border: 0;
    border-bottom: 1px solid #a9b4c2;
    padding: 2px 4px;
}
QLineEdit#Text1 {
    background-color: #ffffff;
    border: 1px solid #a9b4c2;
    border-radius: 3px;
    padding: 1px 3px;
}
QProgressBar#ProgressBar1 {
    background-color: #ffffff;
    border: 1px solid #a9b4c2;
    border-radius: 4px;
    text-align: center;
}
QProgressBar#ProgressBar1::chunk {
    background-color: #8fb3ea;
    border-radius: 3px;
}
