/*
 * Builds a two-column tree of one component's properties and writes each edit straight back to it.
 * Refresh discards the tree and builds it anew: AddProperties walks the published properties,
 * AddProperty picks an editor by kind, and AddObject recurses where the property editor offers
 * sub-properties. Most edits run through Apply, which either tells the designer or passes the
 * exception's text to Fail, and Fail queues another Refresh. The widgets' handlers keep raw
 * pointers to the inspected objects, so old widgets are silenced before the tree is cleared.
 */
#include "ObjectInspector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <charconv>
#include <exception>
#include <set>

namespace {

// Column 0 of a row carries its dotted path under this role. Items are replaced on every rebuild,
// so the path is what identifies a row from one tree to the next.
constexpr int kPathRole = Qt::UserRole;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Bit i stands for the i-th name: with names A, B, C the bits 5 (binary 101) give "[A, C]", and 0
// gives "[]".
std::string SetText(const TPropInfo& prop, uint64_t bits) {
  std::string text = "[";
  for (size_t i = 0; i < prop.Enum->Names.size(); ++i) {
    if (!((bits >> i) & 1)) continue;
    if (text.size() > 1) text += ", ";
    text += prop.Enum->Names[i];
  }
  return text + "]";
}

// The paths of the expanded items under the item.
void ExpandedPaths(QTreeWidgetItem* item, QSet<QString>& paths) {
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    if (child->isExpanded()) paths.insert(child->data(0, kPathRole).toString());
    // Collapsed items are searched too, so a branch left open inside a closed one is remembered.
    ExpandedPaths(child, paths);
  }
}

// Paths without a row in the new tree are ignored, so the set may come from a different component.
void Expand(QTreeWidgetItem* item, const QSet<QString>& paths) {
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    if (paths.contains(child->data(0, kPathRole).toString())) child->setExpanded(true);
    Expand(child, paths);
  }
}

}  // namespace

TObjectInspector::TObjectInspector(TFormDocument& document, IDesigner& designer, QWidget* parent)
    : QTreeWidget(parent), document_(document), designer_(designer) {
  setObjectName("ObjectInspector");
  setColumnCount(2);
  setHeaderLabels({"Property", "Value"});
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  setMinimumWidth(300);
}

// The component is not owned and Refresh dereferences it, so another one, or null, must be set
// before it is destroyed.
void TObjectInspector::Inspect(TComponent* component) {
  component_ = component;
  Refresh();
}

void TObjectInspector::Refresh() {
  // The paths must be collected before clear() drops the items that hold them.
  QSet<QString> expanded;
  ExpandedPaths(invisibleRootItem(), expanded);
  // The view deletes the old editors later; until then they must neither be found by name
  // nor act on a component no longer shown.
  for (QWidget* old : viewport()->findChildren<QWidget*>()) {
    old->setObjectName(QString());
    old->blockSignals(true);
  }
  clear();
  // The "..." buttons hold raw pointers to these property editors, so they are freed only after
  // the buttons' signals are blocked.
  editors_.clear();
  if (!component_) return;
  auto* name = new QTreeWidgetItem(this, {"Name"});
  name->setData(0, kPathRole, "Name");
  setItemWidget(name, 1, NameEditor());
  AddProperties(invisibleRootItem(), component_, "");
  Expand(invisibleRootItem(), expanded);
}

// The instance is the component itself or an object nested in it; the prefix then ends in a dot,
// so "VMROptions." and "Mode" make "VMROptions.Mode".
void TObjectInspector::AddProperties(QTreeWidgetItem* parent, TObject* instance, const std::string& prefix) {
  for (const TPropInfo* prop : instance->ClassType()->Properties()) AddProperty(parent, instance, *prop, prefix + prop->Name);
}

void TObjectInspector::AddProperty(QTreeWidgetItem* parent, TObject* instance, const TPropInfo& prop,
                                   const std::string& path) {
  auto* item = new QTreeWidgetItem(parent, {Q(prop.Name)});
  item->setData(0, kPathRole, Q(path));
  switch (prop.Kind) {
    case tkBoolean:
    case tkEnumeration:
    case tkComponent:
      setItemWidget(item, 1, ComboEditor(instance, prop, path));
      break;
    case tkInteger:
    case tkString:
    case tkMethod:
      setItemWidget(item, 1, LineEditor(instance, prop, path));
      break;
    case tkSet:
      AddSet(item, instance, prop, path);
      break;
    case tkClass:
      AddObject(item, instance, prop, path);
      break;
  }
}

void TObjectInspector::AddObject(QTreeWidgetItem* item, TObject* instance, const TPropInfo& prop,
                                 const std::string& path) {
  auto* persistent = dynamic_cast<TPersistent*>(instance);
  TPersistent* object = prop.GetObject(instance);
  // The row stays without an editor when the object is null or its owner is no TPersistent, which
  // the property editors need.
  if (!persistent || !object) return;
  std::unique_ptr<TPropertyEditor> editor = GetPropertyEditor(&designer_, {persistent}, &prop);
  if (!editor) editor = std::make_unique<TClassProperty>(&designer_, std::vector<TPersistent*>{persistent}, &prop);
  const TPropertyAttributes attributes = editor->GetAttributes();
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* value = new QLineEdit(Q(editor->GetValue()));
  value->setObjectName(Q(path));
  value->setReadOnly(true);
  layout->addWidget(value);
  if (attributes.Contains(paDialog)) {
    auto* button = new QToolButton;
    button->setObjectName(Q(path + ".Edit"));
    button->setText("...");
    // This pointer outlives the function: moving the unique_ptr into editors_ below hands over
    // ownership without moving the editor.
    TPropertyEditor* edit = editor.get();
    connect(button, &QToolButton::clicked, this, [this, edit] {
      // Qt does not support exceptions leaving a slot, so a failing dialog is caught and reported
      // here.
      try {
        edit->Edit();
      } catch (const std::exception& e) {
        Fail(e.what());
      }
    });
    layout->addWidget(button);
  }
  setItemWidget(item, 1, box);
  if (attributes.Contains(paSubProperties)) AddProperties(item, object, path + ".");
  editors_.push_back(std::move(editor));
}

void TObjectInspector::AddSet(QTreeWidgetItem* item, TObject* instance, const TPropInfo& prop, const std::string& path) {
  const auto bits = static_cast<uint64_t>(prop.GetOrd(instance));
  auto* value = new QLineEdit(Q(SetText(prop, bits)));
  value->setObjectName(Q(path));
  value->setReadOnly(true);
  setItemWidget(item, 1, value);
  for (size_t i = 0; i < prop.Enum->Names.size(); ++i) {
    auto* element = new QTreeWidgetItem(item, {Q(prop.Enum->Names[i])});
    element->setData(0, kPathRole, Q(path + "." + prop.Enum->Names[i]));
    auto* check = new QCheckBox;
    check->setObjectName(Q(path + "." + prop.Enum->Names[i]));
    check->setChecked((bits >> i) & 1);
    check->setEnabled(prop.Writable);
    connect(check, &QCheckBox::clicked, this, [this, instance, &prop, i](bool on) {
      Apply([&] {
        // The set is read again at the click, because other elements may have changed since the
        // box was made. With bits 5, checking element 1 gives 5 | 2 = 7 and unchecking element 0
        // gives 4.
        const auto now = static_cast<uint64_t>(prop.GetOrd(instance));
        const uint64_t bit = uint64_t{1} << i;
        prop.SetOrd(instance, static_cast<int64_t>(on ? now | bit : now & ~bit));
      });
    });
    setItemWidget(element, 1, check);
  }
}

QWidget* TObjectInspector::ComboEditor(TObject* instance, const TPropInfo& prop, const std::string& path) {
  auto* combo = new QComboBox;
  combo->setObjectName(Q(path));
  combo->setEnabled(prop.Writable);
  if (prop.Kind == tkBoolean) {
    combo->addItems({"False", "True"});
    combo->setCurrentIndex(prop.GetOrd(instance) ? 1 : 0);
    // The activated signal comes from the user's choice only, so setting the index above does not
    // write back to the instance.
    connect(combo, &QComboBox::activated, this, [this, instance, &prop](int index) {
      Apply([&] { prop.SetOrd(instance, index); });
    });
  } else if (prop.Kind == tkEnumeration) {
    for (const std::string& name : prop.Enum->Names) combo->addItem(Q(name));
    // The index serves as the ordinal both here and in the handler, so Names has to list the
    // values in order from 0.
    combo->setCurrentIndex(static_cast<int>(prop.GetOrd(instance)));
    connect(combo, &QComboBox::activated, this, [this, instance, &prop](int index) {
      Apply([&] { prop.SetOrd(instance, index); });
    });
  } else {
    // "" for no component, then the form's components the property can refer to.
    combo->addItem("");
    // If no listed candidate is the current reference, the combo stays on the empty first item.
    TComponent* current = prop.GetComponent(instance);
    TForm* form = document_.Root();
    for (int i = 0; i < form->GetComponentCount(); ++i) {
      TComponent* candidate = form->GetComponent(i);
      if (candidate == instance || !candidate->InheritsFrom(prop.RefClass)) continue;
      combo->addItem(Q(candidate->GetName()));
      if (candidate == current) combo->setCurrentIndex(combo->count() - 1);
    }
    connect(combo, &QComboBox::activated, this, [this, instance, &prop, combo](int index) {
      const std::string name = combo->itemText(index).toStdString();
      // The name is looked up when chosen, so the handler keeps no pointer to a candidate.
      Apply([&] { prop.SetComponent(instance, name.empty() ? nullptr : document_.Root()->FindComponent(name)); });
    });
  }
  return combo;
}

QWidget* TObjectInspector::LineEditor(TObject* instance, const TPropInfo& prop, const std::string& path) {
  auto* line = new QLineEdit;
  line->setObjectName(Q(path));
  line->setReadOnly(!prop.Writable);
  if (prop.Kind == tkString) line->setText(Q(prop.GetStr(instance)));
  else if (prop.Kind == tkInteger) line->setText(QString::number(prop.GetOrd(instance)));
  else line->setText(Q(prop.GetMethodName(instance)));
  connect(line, &QLineEdit::editingFinished, this, [this, instance, &prop, line] {
    // Enter and the later loss of focus both emit editingFinished. Clearing the modified flag
    // before the change commits each edit once, even if reporting an error takes the focus away.
    if (!line->isModified()) return;
    line->setModified(false);
    const std::string text = line->text().trimmed().toStdString();
    if (prop.Kind == tkString) {
      // Strings are stored untrimmed, since their outer spaces may matter; integers and method
      // names use the trimmed text.
      Apply([&] { prop.SetStr(instance, line->text().toStdString()); });
    } else if (prop.Kind == tkInteger) {
      int64_t value = 0;
      // Parsing stops at the first character that does not fit: "12a" yields 12 but leaves end
      // short of the text's end and is refused, as are empty and overflowing input.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || end != text.data() + text.size() || value < prop.Min || value > prop.Max)
        return Fail("'" + text + "' is not a valid value of " + prop.Name);
      Apply([&] { prop.SetOrd(instance, value); });
    } else {
      auto* component = dynamic_cast<TComponent*>(instance);
      // Only a component's own methods can be bound, not those of a nested object. SetMethod
      // reports refusal by returning false, so this branch calls Fail or Modified itself.
      if (!component || !document_.SetMethod(component, prop, text))
        return Fail("'" + text + "' is not a valid method name");
      designer_.Modified();
    }
  });
  return line;
}

QWidget* TObjectInspector::NameEditor() {
  auto* line = new QLineEdit(Q(component_->GetName()));
  line->setObjectName("Name");
  connect(line, &QLineEdit::editingFinished, this, [this, line] {
    if (!line->isModified()) return;
    line->setModified(false);
    Apply([&] { component_->SetName(line->text().trimmed().toStdString()); });
  });
  return line;
}

// The change runs before this returns, so callers can capture their locals by reference.
void TObjectInspector::Apply(const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception& e) {
    Fail(e.what());
    return;
  }
  lastError_.clear();
  designer_.Modified();
}

// Refresh is queued rather than called because Fail can run inside a signal of the very editor
// that Refresh discards.
void TObjectInspector::Fail(const std::string& reason) {
  lastError_ = reason;
  if (OnError) OnError(reason);
  // The editors show the value the component kept.
  QTimer::singleShot(0, this, [this] { Refresh(); });
}
