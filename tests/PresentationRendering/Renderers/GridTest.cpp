// The grid renderer: records following the server's inserts, edits and
// deletes; column widths from relative and absolute fields; bands; sorting
// and search; the user's focus, sorting, column moves and widths written
// back; in-place editing with values accepted, corrected and refused; double
// clicks and shortcut cells; the card layouts and the property list.
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Dialogs.h"
#include "Frameworks/PresentationRendering/Mappers/Grid.h"
#include "Frameworks/PresentationRendering/Mappers/Style.h"
#include "Frameworks/PresentationRendering/Renderers/Grid.h"
#include "Frameworks/PresentationRendering/Renderers/GridExport.h"
#include "Frameworks/PresentationRendering/Renderers/GridRenderers.h"
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "Frameworks/PresentationRendering/Widgets/GridSort.h"
#include "PresentationRendering/Support/GridFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using GridRenderer = GridFixture;

// ---------------------------------------------------------------- bands and mapper

TEST(GridBands, FieldsOfLowerRowsGoToTheBandHoldingTheirColumn) {
  // Row 0: columns 0 and 1 in a normal band, 2 and 3 in a full-height band.
  TIvpGridField f00, f01, f02, f03, f13, f10;
  // Sets the three fields that ArrangeBands places a field by. The fields are plain locals that
  // belong to no grid or server, so the arrangement is tested by itself.
  const auto at = [](TIvpGridField& f, int row, int col, bool full) {
    f.RowIndex = row;
    f.ColIndex = col;
    f.FullHeight = full;
  };
  at(f00, 0, 0, false);
  at(f01, 0, 1, false);
  at(f02, 0, 2, true);
  at(f03, 0, 3, true);
  at(f13, 1, 3, false);
  at(f10, 1, 0, false);
  int lines = 0;
  // The fields are passed in mixed order, so the result shows that they are sorted by row and then
  // by column. lines receives the number of rows, 2 here.
  const auto bands = ArrangeBands({&f13, &f03, &f00, &f02, &f10, &f01}, lines);
  EXPECT_EQ(lines, 2);
  struct Where {
    TIvpGridField* field;
    int band, column, row;
  };
  // A new band starts where FullHeight changes, at column 2, and Column counts from the start of
  // the band. The field in row 1, column 3 has no full height of its own but lies under the second
  // band, so it becomes band 1, column 3 - 2 = 1, row 1.
  const Where expected[] = {{&f00, 0, 0, 0}, {&f01, 0, 1, 0}, {&f02, 1, 0, 0},
                            {&f03, 1, 1, 0}, {&f10, 0, 0, 1}, {&f13, 1, 1, 1}};
  // Asserted and not just expected, because the loop below reads both lists by the same index.
  ASSERT_EQ(bands.size(), std::size(expected));
  for (std::size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(bands[i].Field, expected[i].field) << i;
    EXPECT_EQ(bands[i].Band, expected[i].band) << i;
    EXPECT_EQ(bands[i].Column, expected[i].column) << i;
    EXPECT_EQ(bands[i].Row, expected[i].row) << i;
  }
  EXPECT_TRUE(bands[2].FullHeight);
}

TEST(GridMapper, RemovingARecordMovesTheLaterOnesDownAndSharesStyles) {
  // Declared before the items mapper, so it is destroyed after it. The records share the styles
  // held here, and the other order would leave them with styles that are gone.
  TIvrStyleMapper styles;
  TIvrGridItemsMapper mapper;
  TIvpGridItem a, b, c;
  const TIvrStyleKey white = TIvrStyleMapper::MakeKey(0xFFFFFF, 0, false, false, 8);
  // The lowest byte of a colour is red, so 0x0000FF is red and not blue.
  const TIvrStyleKey red = TIvrStyleMapper::MakeKey(0x0000FF, 0, false, false, 8);
  // Add returns the place of the new record, and records are numbered in the order they are added.
  EXPECT_EQ(mapper.Add(&a, styles, white), 0);
  EXPECT_EQ(mapper.Add(&b, styles, red), 1);
  EXPECT_EQ(mapper.Add(&c, styles, white), 2);
  const TIvrStyle *styleA = nullptr, *styleC = nullptr;
  ASSERT_TRUE(mapper.StyleAt(0, styleA));
  ASSERT_TRUE(mapper.StyleAt(2, styleC));
  EXPECT_EQ(styleA, styleC) << "rows of one look share one style";
  // The records for a and c use the white style, so its count is 2. The red one of b is a style of
  // its own.
  EXPECT_EQ(styleA->RefCount(), 2);

  // RemoveItem returns the place the record had, and the records behind it move down: c goes from
  // 2 to 1. Find answers -1 for an item it does not know, while IndexOf and ItemAt throw, so Find
  // is the one to use where an item may be missing.
  EXPECT_EQ(mapper.RemoveItem(&b), 1);
  EXPECT_EQ(mapper.IndexOf(&c), 1);
  EXPECT_EQ(mapper.ItemAt(1), &c);
  EXPECT_EQ(mapper.Find(&b), -1);
  EXPECT_THROW((void)mapper.IndexOf(&b), EAssertionFailed);
  EXPECT_THROW((void)mapper.ItemAt(2), EAssertionFailed);

  bool changed = false;
  // c changes from white to red, so the white style loses a user and falls from 2 to 1. changed
  // tells the caller whether the row needs painting again. The second call with the same key must
  // report false and leave the counts alone.
  EXPECT_EQ(mapper.UpdateStyle(&c, styles, changed, red), 1);
  EXPECT_TRUE(changed);
  EXPECT_EQ(styleA->RefCount(), 1);
  EXPECT_EQ(mapper.UpdateStyle(&c, styles, changed, red), 1);
  EXPECT_FALSE(changed) << "the same look keeps its style object";
  mapper.ClearItems();
  EXPECT_EQ(mapper.Count(), 0);
  // The white style is read through a pointer taken before the records were cleared. With no
  // record left its count is 0, and the object still exists because the style mapper holds it.
  EXPECT_EQ(styleA->RefCount(), 0);
}

// A forgotten record lets its item go at once (another item may take its
// address before the records move) and keeps its place until removed.
TEST(GridMapper, AForgottenRecordKeepsItsPlaceButNotItsItem) {
  TIvrStyleMapper styles;
  TIvrGridItemsMapper mapper;
  TIvpGridItem a, b, c, d;
  const TIvrStyleKey white = TIvrStyleMapper::MakeKey(0xFFFFFF, 0, false, false, 8);
  for (TIvpGridItem* item : {&a, &b, &c}) mapper.Add(item, styles, white);
  // The record at place 1 stays but has no item any more, so c keeps place 2. A view that still
  // counts three rows therefore stays right until the rows are removed.
  mapper.Forget(&b);
  EXPECT_EQ(mapper.Find(&b), -1);
  EXPECT_EQ(mapper.ItemAt(1), nullptr);
  EXPECT_EQ(mapper.IndexOf(&c), 2);
  // The same address again, as a new item: a record of its own.
  EXPECT_EQ(mapper.Add(&b, styles, white), 3);
  mapper.Add(&d, styles, white);
  // The places now hold, in order: forgotten, forgotten, c, the new b, d. RemoveForgotten closes
  // the two gaps in one go and leaves c at 0, b at 1 and d at 2.
  mapper.Forget(&a);
  mapper.RemoveForgotten();
  EXPECT_EQ(mapper.Count(), 3);
  EXPECT_EQ(mapper.IndexOf(&c), 0);
  EXPECT_EQ(mapper.IndexOf(&b), 1);
  EXPECT_EQ(mapper.IndexOf(&d), 2);
  const TIvrStyle* style = nullptr;
  ASSERT_TRUE(mapper.StyleAt(0, style));
  // Five records were added with this style and two were forgotten, so three uses remain. A count
  // above that would mean a forgotten record had kept its share.
  EXPECT_EQ(style->RefCount(), 3);
  mapper.ClearItems();
}

// ---------------------------------------------------------------- the banded table

TEST_F(GridRenderer, RecordsFollowTheServersInsertsEditsAndDeletes) {
  showGrid();
  TIvpGridField* name = nullptr;
  TIvpGridField* count = nullptr;
  // The fields are committed before the rows, so the columns exist when the cells arrive. The case
  // where both come together is tested further down.
  serverChange([&] {
    name = field("Name", 0);
    count = field("Count", 1);
  });
  std::vector<TIvpGridItem*> items;
  serverChange([&] {
    for (const char* text : {"a", "b", "c", "d"}) items.push_back(row({{name, text}, {count, 1}}));
  });
  EXPECT_THAT(shown(), ElementsAre("a|1", "b|1", "c|1", "d|1"));

  serverChange([&] { setCell(items[2], name, "C"); });
  EXPECT_THAT(shown(), ElementsAre("a|1", "b|1", "C|1", "d|1"));

  // A middle record goes: the later ones move up, with their colours.
  serverChange([&] {
    items[3]->BackgroundColor = 0x0000FF;
    server.Update(items[3]);
  });
  serverChange([&] { server.Delete(items[1]); });
  EXPECT_THAT(shown(), ElementsAre("a|1", "C|1", "d|1"));
  const TIvrStyle* style = nullptr;
  // d was at 3 and is at 2 after the deletion, so the style is looked up at its new place. The
  // colour is checked twice, in the mapper and as the model hands it to the view.
  ASSERT_TRUE(renderer()->Model()->Mapper().StyleAt(2, style));
  EXPECT_EQ(style->Key().Color, 0x0000FFu);
  EXPECT_EQ(renderer()->Model()->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));

  // Rows and cells made in one commit with a new column.
  serverChange([&] {
    // The rows made earlier have no cell in the new column. They must read as an empty text there,
    // as in "a|1|", instead of being left out or shifting their other cells.
    TIvpGridField* late = field("Late", 2);
    row({{name, "e"}, {count, 5}, {late, "x"}});
  });
  EXPECT_THAT(shown(), ElementsAre("a|1|", "C|1|", "d|1|", "e|5|x"));

  // A deleted field takes its column; the other columns keep their cells.
  serverChange([&] { server.Delete(count); });
  EXPECT_THAT(shown(), ElementsAre("a|", "C|", "d|", "e|x"));
  // A record whose cells come in a later commit than its item.
  TIvpGridItem* bare = nullptr;
  // An item without cells is a record already and takes a row of empty texts. The cell committed
  // next must fill that row and not add another.
  serverChange([&] { bare = row({}); });
  EXPECT_EQ(shown().size(), 5u);
  serverChange([&] {
    auto cell = std::make_unique<TIvpGridItemField>(bare, name);
    cell->SetValue(GridValue("f").value);
    insert(std::move(cell));
  });
  EXPECT_EQ(shown().back(), "f|");
}

// Records deleted in one commit go together when the update runs: as a few
// row removals, or by a reset when they lie in many runs, in the model or
// as shown (sorted by Count, descending, the shown order is another). What
// is left shows as before, its colours and the server's selection with it,
// next to a record the same commit made.
TEST_F(GridRenderer, RecordsDeletedInOneCommitGoTogether) {
  // deleted holds places in the order of insertion, which for an unsorted grid are the model's
  // rows. How many runs they form on the screen depends on sorted, so the same list can be one run
  // in the model and several in the view.
  const struct {
    const char* what;
    bool sorted;
    std::vector<int> deleted;
  } cases[] = {
      {"one run", false, {3, 4, 5}},
      {"two runs", false, {1, 2, 9}},
      {"many runs", false, {0, 2, 4, 6, 8, 10}},
      {"one run, sorted", true, {3, 4, 5}},
      {"many runs shown, one in the model", true, {0, 1, 2, 3, 4, 5}},
      {"every record", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showGrid();
    TIvpGridField *name = nullptr, *count = nullptr;
    std::vector<TIvpGridItem*> items;
    serverChange([&] {
      name = field("Name", 0);
      count = field("Count", 1);
      if (c.sorted) {
        count->SortingIndex = 0;
        count->SortingDirection = TIvpSortingDirection::Descending;
        server.Update(count);
      }
      // Counts 0, 2, 4, ... and 1, 3, 5, ...: sorted, the halves interleave.
      for (int i = 0; i < 12; ++i) {
        const std::string text = "r" + std::to_string(i);
        // r0 to r5 get 0, 2, 4, 6, 8, 10 and r6 to r11 get 1, 3, 5, 7, 9, 11. Sorted descending,
        // the rows read r11, r5, r10, r4 and so on, so deleting r0 to r5 is a single run in the
        // model but takes every second row on the screen.
        items.push_back(row({{name, text.c_str()}, {count, i < 6 ? 2 * i : 2 * (i - 6) + 1}}));
      }
      // A coloured record and a selected one, both in the second half. Their places shift when
      // earlier records go, which shows whether the colour and the selection move with the record
      // or stay at the row number.
      items[7]->BackgroundColor = 0x0000FF;
      server.Update(items[7]);
      gridObject->SelectedItem = items[11];
      server.Update(gridObject);
    });
    const std::vector<std::string> before = shown();
    // The new row is made in the same commit as the deletions, so the update has to handle records
    // that go and one that comes at the same time without mixing up their places.
    serverChange([&] {
      for (int i : c.deleted) server.Delete(items[static_cast<std::size_t>(i)]);
      row({{name, "new"}, {count, 100}});
    });

    std::vector<std::string> expected;
    for (const std::string& line : before) {
      // Takes the number out of a line: in "r10|9" the bar is at 3, so two characters from
      // position 1 give "10". Working from the lines shown before keeps the expectation in the
      // order of the view.
      const int i = std::stoi(line.substr(1, line.find('|') - 1));
      if (std::find(c.deleted.begin(), c.deleted.end(), i) == c.deleted.end()) expected.push_back(line);
    }
    // Its count of 100 is above the highest of the others, 11, so it comes first when sorted
    // descending. Unsorted it comes last, as the newest record.
    if (c.sorted) expected.insert(expected.begin(), "new|100");
    else expected.push_back("new|100");
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(renderer()->Model()->rowCount(), static_cast<int>(expected.size()));
    // The selected record is gone in the case that deletes everything, so there is nothing to
    // compare then. The same holds for the coloured one below.
    if (std::find(c.deleted.begin(), c.deleted.end(), 11) == c.deleted.end()) {
      EXPECT_EQ(renderer()->ItemAt(renderer()->View()->selectionModel()->currentIndex()), items[11]);
    }
    if (std::find(c.deleted.begin(), c.deleted.end(), 7) == c.deleted.end()) {
      const QModelIndex red = renderer()->ViewIndex(items[7], name);
      EXPECT_EQ(red.data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    }
    // The form is deleted and the pointers to its parts are cleared, because the next round calls
    // showGrid again and must not find objects of the last one.
    serverChange([&] { server.Delete(tree.form); });
    tree = {};
  }
}

// Rows of one line have one height; a row with a text of several lines
// grows to show them, up to ItemTextMaxLineCount, and its height stays with
// its record when the rows are sorted, searched or many go in a reset.
TEST_F(GridRenderer, RowsGrowToTheirLinesUpToTheGridsMost) {
  showGrid([](TIvpGrid& grid) { grid.ItemTextMaxLineCount = 4; });
  TIvpGridField *name = nullptr, *memo = nullptr;
  TIvpGridItem *plain = nullptr, *three = nullptr, *six = nullptr;
  // Shown before the tall ones (z...) and after them (0...) when sorted descending.
  std::vector<TIvpGridItem*> before, after;
  serverChange([&] {
    name = field("Name", 0);
    name->SortingIndex = 0;
    server.Update(name);
    memo = field("Memo", 1);
    memo->ViewType = TIvpGridFieldViewType::Memo;
    // The text is a temporary, which lives until the end of the full expression, so the pointer
    // from c_str is good for the call of row and no longer.
    for (int i = 0; i < 10; ++i) before.push_back(row({{name, ("z" + std::to_string(i)).c_str()}, {memo, "x"}}));
    plain = row({{name, "c plain"}, {memo, "one line"}});
    // A carriage return and a line feed together count as one break, so this text has three lines
    // and not five. The next one uses line feeds alone and has six.
    three = row({{name, "b three"}, {memo, "1\r\n2\r\n3"}});
    six = row({{name, "a six"}, {memo, "1\n2\n3\n4\n5\n6"}});
    for (int i = 0; i < 10; ++i) after.push_back(row({{name, ("0" + std::to_string(i)).c_str()}, {memo, "x"}}));
  });
  QTableView* view = renderer()->View();
  const int single = view->verticalHeader()->defaultSectionSize();
  const int line = view->fontMetrics().lineSpacing();
  // The row is looked up anew on each call, because sorting and searching give a record another
  // row. A remembered row number would measure the height of some other record.
  const auto heightOf = [&](const TIvpGridItem* item) {
    return view->rowHeight(renderer()->ViewIndex(item, name).row());
  };
  EXPECT_EQ(heightOf(plain), single);
  // The default height already includes the first line, so three lines add two line spacings. Six
  // lines are cut to the limit of four and add three.
  EXPECT_EQ(heightOf(three), single + 2 * line);
  EXPECT_EQ(heightOf(six), single + 3 * line) << "at most four lines";
  EXPECT_EQ(heightOf(before[0]), single);

  // Sorted the other way: the heights go with their records.
  serverChange([&] {
    // This turns the order of the rows round, so the tall ones land on rows that were low before.
    // Heights left at the old row numbers would now belong to other records.
    name->SortingDirection = TIvpSortingDirection::Descending;
    server.Update(name);
  });
  EXPECT_EQ(heightOf(three), single + 2 * line);
  EXPECT_EQ(heightOf(plain), single);
  // Searched away and back.
  search("plain");
  EXPECT_EQ(heightOf(plain), single);
  search("");
  EXPECT_EQ(heightOf(three), single + 2 * line);
  // A text of one line again: one line high.
  serverChange([&] { setCell(six, memo, "now short"); });
  // The text has become shorter without any change to the row's place, so the height must be
  // worked out from the changed cell as well, and not just after sorting or a reset.
  EXPECT_EQ(heightOf(six), single);
  // Unsorted, records deleted in five places above the tall row in one
  // commit reset the model: the row moves up, and the heights are laid
  // again, not left where the rows were.
  serverChange([&] {
    name->SortingIndex = -1;
    server.Update(name);
  });
  serverChange([&] {
    for (std::size_t i = 0; i < before.size(); i += 2) server.Delete(before[i]);
  });
  EXPECT_EQ(heightOf(three), single + 2 * line);
  for (const TIvpGridItem* item : after) EXPECT_EQ(heightOf(item), single);
  EXPECT_EQ(heightOf(plain), single);
}

TEST_F(GridRenderer, RelativeColumnsShareWhatTheAbsoluteOnesLeave) {
  showGrid();
  TIvpGridField *a = nullptr, *b = nullptr, *fixed = nullptr;
  // The first two widths are shares and the third is in pixels. The shares add up to 100, so
  // together they fill what the fixed column leaves.
  serverChange([&] {
    a = field("A", 0, 30);
    b = field("B", 1, 70);
    fixed = field("Fixed", 2, 100, TIvpGridFieldWidthType::Absolute);
  });
  // The widths depend on the size of the control, and the layout follows the resize through
  // events, so these have to run before anything is measured.
  renderer()->Control()->resize(600, 200);
  QApplication::processEvents();
  // 600 pixels less the 100 of the fixed column leave 500. Of these, A gets 30 percent, which is
  // 150, and B 70 percent, which is 350.
  EXPECT_EQ(renderer()->RelativeWidthBase(), 500);
  QTableView* view = renderer()->View();
  EXPECT_EQ(view->columnWidth(renderer()->Model()->ColumnOf(a)), 150);
  EXPECT_EQ(view->columnWidth(renderer()->Model()->ColumnOf(b)), 350);
  EXPECT_EQ(view->columnWidth(renderer()->Model()->ColumnOf(fixed)), 100);

  // The fixed column hidden: its pixels go to the relative ones.
  serverChange([&] {
    fixed->Visible = false;
    server.Update(fixed);
  });
  // With the fixed column hidden the base is the full 600, and the 30 percent of A become 180
  // pixels.
  EXPECT_EQ(renderer()->RelativeWidthBase(), 600);
  EXPECT_EQ(view->columnWidth(renderer()->Model()->ColumnOf(a)), 180);
  EXPECT_TRUE(view->isColumnHidden(renderer()->Model()->ColumnOf(fixed)));

  // The user widens A: its share is written back, B keeps its own.
  WrittenBack written(server, &TIvpGridField::classRecord);
  // 300 of 600 pixels are 50 percent, and that is what goes into the field. B keeps 70, so the
  // shares now add up to 120: a resize changes one field and does not spread the difference over
  // the others.
  view->horizontalHeader()->resizeSection(renderer()->Model()->ColumnOf(a), 300);
  EXPECT_EQ(a->Width, 50);
  EXPECT_EQ(b->Width, 70);
  EXPECT_THAT(written.objects, ElementsAre(a));
}

// The row indicator takes its room first, however wide its numbers grow:
// the columns fill what is left, and the view never scrolls sideways (it
// has no scroll bar to bring a first column back).
TEST_F(GridRenderer, ColumnsFillTheRoomTheRowIndicatorLeaves) {
  showGrid();
  TIvpGridField *a = nullptr, *b = nullptr;
  serverChange([&] {
    a = field("A", 0, 40);
    b = field("B", 1, 60);
    for (int i = 0; i < 12; ++i) row({{a, i}, {b, "text"}}, i);
  });
  renderer()->Control()->resize(400, 600);
  QApplication::processEvents();
  QTableView* view = renderer()->View();
  // The test says something only while the indicator takes room. If it had no width, the columns
  // would fit by themselves.
  ASSERT_GT(view->verticalHeader()->width(), 0);
  const int columns = view->columnWidth(renderer()->Model()->ColumnOf(a)) +
                      view->columnWidth(renderer()->Model()->ColumnOf(b));
  EXPECT_LE(columns, view->viewport()->width());
  // Shares are turned into whole pixels, so the columns may fall one pixel short of the width.
  // They must not be wider, as the line above demands.
  EXPECT_GE(columns, view->viewport()->width() - 1);
  // Scrolling to the last row and the right column would also move the view sideways if the
  // columns stuck out, even by a pixel.
  view->scrollTo(renderer()->ViewIndex(firstItemNamed(a, "11"), b));
  EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(view->horizontalHeader()->offset(), 0);
}

TEST_F(GridRenderer, SortingFollowsTheFieldsAndTheUsersChoiceIsWrittenBack) {
  showGrid();
  TIvpGridField *name = nullptr, *count = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    count = field("Count", 1);
    // The fields are sorted by SortingIndex: Count first, descending, and Name where the counts
    // are equal. A field with -1 takes no part.
    count->SortingIndex = 0;
    count->SortingDirection = TIvpSortingDirection::Descending;
    name->SortingIndex = 1;
    // The store takes values set after the insert through an update.
    server.Update(count);
    server.Update(name);
    row({{name, "b"}, {count, 2}});
    row({{name, "a"}, {count, 10}});
    row({{name, "c"}, {count, 2}});
    row({{name, "B"}, {count, 2}});
  });
  // Numbers as numbers, texts ignoring case, equal records in the order they came.
  EXPECT_THAT(shown(), ElementsAre("a|10", "b|2", "B|2", "c|2"));

  // A click on a caption sorts by that column alone; the fields learn it.
  renderer()->Control()->resize(400, 200);
  QApplication::processEvents();
  WrittenBack written(server, &TIvpGridField::classRecord);
  QHeaderView* header = renderer()->View()->horizontalHeader();
  const int nameColumn = renderer()->Model()->ColumnOf(name);
  // The middle of the caption, away from its edges, where a press would take hold of the border
  // and change the width instead of sorting.
  const QPoint centre(header->sectionViewportPosition(nameColumn) + header->sectionSize(nameColumn) / 2,
                      header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
  pump();
  // Name takes the first place and Count leaves the order with -1. Count also loses its
  // Descending, so both fields have changed and both are written back.
  EXPECT_EQ(name->SortingIndex, 0);
  EXPECT_EQ(count->SortingIndex, -1);
  EXPECT_EQ(count->SortingDirection, TIvpSortingDirection::Ascending) << "no order reads as ascending";
  EXPECT_THAT(written.objects, testing::UnorderedElementsAre(name, count));
  const std::vector<std::string> byName = shown();
  EXPECT_EQ(byName.front().substr(0, 1), "a");
  EXPECT_EQ(byName.back(), "c|2");

  // A changed cell moves to its place.
  serverChange([&] { setCell(firstItemNamed(name, "c"), name, "0"); });
  EXPECT_EQ(shown().front(), "0|2");
}

TEST_F(GridRenderer, AnOrderedGridShowsItsItemsByOrderAndTheUserCannotSort) {
  // In an ordered grid the items' Order decides. Name still has a SortingIndex of 0, which would
  // give a, b, c, so the test shows that it is ignored.
  showGrid([](TIvpGrid& grid) { grid.Ordered = true; });
  TIvpGridField* name = nullptr;
  TIvpGridItem* b = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    name->SortingIndex = 0;
    row({{name, "a"}}, 3);
    b = row({{name, "b"}}, 1);
    row({{name, "c"}}, 2);
  });
  EXPECT_THAT(shown(), ElementsAre("b", "c", "a"));
  EXPECT_FALSE(renderer()->View()->horizontalHeader()->sectionsClickable());
  // b moves from the first place to behind 3, the highest Order among the others. The change of
  // the item alone must lead to a new arrangement.
  serverChange([&] {
    b->Order = 9;
    server.Update(b);
  });
  EXPECT_THAT(shown(), ElementsAre("c", "a", "b"));
}

TEST_F(GridRenderer, SearchLooksIntoTextProgressMemoAndAddressColumnsOnly) {
  showGrid();
  TIvpGridField *text = nullptr, *progress = nullptr, *memo = nullptr, *address = nullptr, *password = nullptr,
                *hidden = nullptr;
  serverChange([&] {
    text = field("Text", 0);
    progress = field("Progress", 1);
    progress->ViewType = TIvpGridFieldViewType::Progress;
    memo = field("Memo", 2);
    memo->ViewType = TIvpGridFieldViewType::Memo;
    address = field("Address", 3);
    address->ViewType = TIvpGridFieldViewType::IPAddress;
    password = field("Password", 4);
    password->ViewType = TIvpGridFieldViewType::Password;
    hidden = field("Hidden", 5);
    hidden->Visible = false;
    // An address is stored as a 32-bit integer, so a search for "10.0" can succeed only on the
    // text made from it. 0x0100000A reads 10.0.0.1.
    const auto ip = [](std::int32_t v) { return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(v); };
    row({{text, "xABx"}, {progress, 1}, {memo, "m"}, {address, ip(0)}, {password, "p"}, {hidden, "h"}}, 0);
    row({{text, "t"}, {progress, 1}, {memo, "in a memo: aB"}, {address, ip(0)}, {password, "p"}, {hidden, "h"}}, 1);
    // This row holds "ab" in just the two columns that must not be searched. If either were, "t"
    // would appear twice in the first result.
    row({{text, "t"}, {progress, 1}, {memo, "m"}, {address, ip(0)}, {password, "ab"}, {hidden, "ab"}}, 2);
    row({{text, "t2"}, {progress, 1}, {memo, "m"}, {address, ip(0x0100000A)}, {password, "p"}, {hidden, "h"}}, 3);
  });
  // Case is ignored: "ab" finds "xABx" in the text column and "aB" in the memo. The border of 5
  // shows that a search is on, and it goes back to 0 with an empty search.
  search("ab");
  EXPECT_THAT(column(text), ElementsAre("xABx", "t")) << "the password and the hidden column are not searched";
  EXPECT_EQ(renderer()->BorderWidth(), 5);
  search("10.0");
  EXPECT_THAT(column(text), ElementsAre("t2"));
  search("");
  EXPECT_EQ(column(text).size(), 4u);
  EXPECT_EQ(renderer()->BorderWidth(), 0);
}

TEST_F(GridRenderer, TheFocusedRecordIsWrittenBackAndTheServersSelectionShown) {
  showGrid();
  TIvpGridField* name = nullptr;
  TIvpGridItem *a = nullptr, *b = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    a = row({{name, "a"}});
    b = row({{name, "b"}});
  });
  WrittenBack written(server, &TIvpGrid::classRecord);
  QTableView* view = renderer()->View();
  // Moves the current cell as a click of the user would. The renderer has to notice this through
  // the selection model and write the record into the grid object.
  view->selectionModel()->setCurrentIndex(renderer()->ViewIndex(b, name), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(gridObject->SelectedItem, b);
  EXPECT_THAT(written.objects, ElementsAre(gridObject));

  written.objects.clear();
  // The server's selection moves the current cell too, which raises the same signal as a user's
  // click. The renderer has to tell the two apart, or each change of the server would come
  // straight back as a write.
  serverChange([&] {
    gridObject->SelectedItem = a;
    server.Update(gridObject);
  });
  EXPECT_EQ(renderer()->ItemAt(view->selectionModel()->currentIndex()), a);
  EXPECT_THAT(written.objects, IsEmpty()) << "the server's choice is not echoed";

  // The selected record deleted: nothing is written while the commit runs.
  serverChange([&] { server.Delete(a); });
  EXPECT_THAT(written.objects, IsEmpty());
}

TEST_F(GridRenderer, DoubleClicksWithTheLeftButtonBecomeEvents) {
  showGrid();
  TIvpGridField* name = nullptr;
  TIvpGridItem* a = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    a = row({{name, "a"}});
  });
  // The position of the cell is read from the view, so the layout must be done first. The size
  // also makes the point used at the end lie inside the view but below the one row.
  renderer()->Control()->resize(300, 200);
  QApplication::processEvents();
  QTableView* view = renderer()->View();
  const QPoint onA = view->visualRect(renderer()->ViewIndex(a, name)).center();
  QTest::mouseDClick(view->viewport(), Qt::RightButton, {}, onA);
  EXPECT_THAT(doubleClicks(), IsEmpty());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, onA);
  EXPECT_THAT(doubleClicks(), ElementsAre(a));
  // A double click on the empty space is still an event, with no item. Code that handles these
  // events therefore has to expect a null item.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(290, 190));
  EXPECT_THAT(doubleClicks(), testing::UnorderedElementsAre(a, nullptr)) << "below the records: no item";
}

TEST_F(GridRenderer, MovedColumnsTakeTheirNewPlacesAndHintsShowPerCell) {
  showGrid();
  TIvpGridField *a = nullptr, *b = nullptr, *c = nullptr;
  TIvpGridItem* item = nullptr;
  serverChange([&] {
    a = field("A", 0);
    b = field("B", 1);
    c = field("C", 2);
    item = row({{a, "1"}, {b, "2"}, {c, "3"}});
  });
  // The hint is set in a second commit, on a cell that is already shown, so it tests the update of
  // a single cell. Only the cell of B gets one, and that of A has to stay without.
  serverChange([&] {
    TIvpGridItemField* cell = cellOf(item, b);
    cell->Hint = "about two";
    server.Update(cell);
  });
  EXPECT_EQ(renderer()->ViewIndex(item, b).data(Qt::ToolTipRole).toString(), "about two");
  EXPECT_FALSE(renderer()->ViewIndex(item, a).data(Qt::ToolTipRole).isValid()) << "an empty hint shows nothing";

  WrittenBack written(server, &TIvpGridField::classRecord);
  QHeaderView* header = renderer()->View()->horizontalHeader();
  // moveSection counts by place on the screen and ColumnOf by column of the model. The two agree
  // only until a column is moved, hence the visualIndex.
  header->moveSection(header->visualIndex(renderer()->Model()->ColumnOf(c)), 0);
  // C goes from 2 to 0 and pushes A to 1 and B to 2. Since the numbers of the other two change as
  // well, all three fields are written.
  EXPECT_EQ(c->ColIndex, 0);
  EXPECT_EQ(a->ColIndex, 1);
  EXPECT_EQ(b->ColIndex, 2);
  EXPECT_THAT(written.objects, testing::UnorderedElementsAre(a, b, c));
  EXPECT_THAT(shown(), ElementsAre("3|1|2"));
}

TEST_F(GridRenderer, PreferredHeightFollowsItemsHeightTheRowsOrTheRestOfTheSpace) {
  showGrid([](TIvpGrid& grid) { grid.ItemsHeight = 120; });
  EXPECT_EQ(renderer()->PreferredHeight(), 120);
  serverChange([&] {
    gridObject->Highlighted = true;
    server.Update(gridObject);
  });
  // 120 plus a border of 5 on each side is 130.
  EXPECT_EQ(renderer()->PreferredHeight(), 130) << "the border on both sides";
  serverChange([&] {
    gridObject->OccupyRestSpace = true;
    server.Update(gridObject);
  });
  // -1 is no height but says that the grid takes what is left over, so code that adds up heights
  // has to treat it apart. It takes precedence over ItemsHeight, which is still 120.
  EXPECT_EQ(renderer()->PreferredHeight(), -1);
}

TEST_F(GridRenderer, TheShownGridIsSavedInTheOrderAndColumnsShown) {
  showGrid();
  TIvpGridField *name = nullptr, *secret = nullptr, *count = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    count = field("Count", 1);
    secret = field("Secret", 2);
    secret->Visible = false;
    name->SortingIndex = 0;
    name->SortingDirection = TIvpSortingDirection::Descending;
    // The text contains the character that separates the columns, so the saved line has to put it
    // in quotes. Otherwise it would read as three columns.
    row({{name, "a;b"}, {count, 1}, {secret, "s"}});
    row({{name, "c"}, {count, 2}, {secret, "s"}});
    row({{name, "b"}, {count, 3}, {secret, "s"}});
  });
  search("b");
  QTemporaryDir folder;
  const std::string base = folder.filePath("grid").toStdString();
  // The name has no extension, so the one of the format is added and the result reports the name
  // in use, which is the one to open afterwards.
  const TIvrGridExportResult result = ExportGrid(*renderer(), TIvrGridExportFormat::Text, base);
  ASSERT_TRUE(result.Succeeded()) << result.Error;
  EXPECT_EQ(result.FileName, base + ".csv");
  QFile file(QString::fromStdString(result.FileName));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file starts with the three bytes that mark UTF-8 and its lines end in carriage return and
  // line feed. In the literal the escape stops at the N of Name; a first caption beginning with a
  // letter from A to F would be taken into the escape, and the literal would have to be split.
  EXPECT_EQ(file.readAll().toStdString(), "\xEF\xBB\xBFName;Count\r\nb;3\r\n\"a;b\";1\r\n")
      << "searched, sorted, the hidden column left out";

  // A name with the extension keeps it; anything but a grid is refused.
  EXPECT_EQ(ExportGrid(*renderer(), TIvrGridExportFormat::Excel, base + ".XLSX").FileName, base + ".XLSX");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(base + ".XLSX")));
  // The renderer of the slot is no grid. The refusal comes back as a result with an empty file
  // name and not as an exception.
  const TIvrGridExportResult refused = ExportGrid(*rendererOf(tree.slot), TIvrGridExportFormat::Xml, base);
  EXPECT_FALSE(refused.Succeeded());
  EXPECT_EQ(refused.FileName, "");
  EXPECT_STREQ(GridExportExtension(TIvrGridExportFormat::Html), "html");
}

// ---------------------------------------------------------------- editing

// Plays the server's part in editing: the cell the renderer names as the
// grid's editing cell gets its editor, in a commit of its own.
class EditorServer {
public:
  // Keeps references and pointers without owning them, so the server, the grid and the editor must
  // outlive it. It needs the grid at once, so a test makes it after showGrid.
  EditorServer(TIvcStorageClient& server, TIvpGrid* grid, TIvpEditor* editor)
      : server_(server), grid_(grid), editor_(editor) {
    // Listens to changes made by other clients only. The server's own update of the grid in
    // changed therefore does not call the handler again.
    TIvcSubscriptionBuilder::ForInstance(grid)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&EditorServer::changed>(this), id_);
  }
  // The handler is bound to this object, so the subscription has to end before the object does.
  ~EditorServer() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }
  // A copy would share the subscription id and end the subscription twice, while the handler would
  // still point at the first object.
  EditorServer(const EditorServer&) = delete;
  EditorServer& operator=(const EditorServer&) = delete;

private:
  // Runs on each change of the grid by the renderer. While a cell is being edited the grid has the
  // editor, and once EditingItemField is null it is taken away again.
  void changed(TObject*, const TIvcNotification&) {
    TIvpEditor* wanted = grid_->EditingItemField ? editor_ : nullptr;
    // The grid also changes for other reasons, such as a new focused record. Leaving here avoids a
    // commit that would change nothing.
    if (grid_->Editor == wanted) return;
    IvsChangeBlock(server_, [&] {
      grid_->Editor = wanted;
      server_.Update(grid_);
    });
  }

  TIvcStorageClient& server_;
  TIvpGrid* grid_;
  TIvpEditor* editor_;
  TIvcSubscriptionId id_;
};

TEST_F(GridRenderer, EditedValuesAreCheckedThenWrittenOrRefused) {
  auto* required = add(std::make_unique<TIvpEditorString>(1));
  showGrid();
  // Must come after showGrid, which makes gridObject, and before the first edit, or nobody would
  // answer with an editor.
  EditorServer editors(server, gridObject, required);
  TIvpGridField* name = nullptr;
  TIvpGridItem* a = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    a = row({{name, "old"}});
  });
  // Watches the cells from here on, so the commit that made the row is not among the writes
  // counted at the end.
  WrittenBack written(server, &TIvpGridItemField::classRecord);
  // A refused value is said, never silently changed: the cell shows it as
  // typed, marked, with why in its hint, and keeps its stored value; the
  // next value the editor takes is written and clears the mark.
  const struct {
    const char* typed;
    TIvrValidation::TOutcome outcome;
    const char* stored;
    const char* message;
  } cases[] = {
      {"", TIvrValidation::TOutcome::Rejected, "old", "Value cannot be empty"},
      {"new <&>", TIvrValidation::TOutcome::Accepted, "new <&>", ""},
  };
  for (const auto& c : cases) {
    QLineEdit* line = edit(a, name);
    ASSERT_NE(line, nullptr) << c.typed;
    EXPECT_EQ(gridObject->EditingItemField, cellOf(a, name)) << "the cell being edited is the grid's";
    // The renderer names the cell, the server answers with the editor in a commit of its own, and
    // that change of the grid reaches the renderer here. It must not rebuild the open control, or
    // the user would lose what has been typed.
    pump();
    ASSERT_EQ(renderer()->OpenedEditor(), line) << "the server's answer leaves the editor open";
    line->setText(QString::fromUtf8(c.typed));
    commit(line);
    const bool refused = c.outcome == TIvrValidation::TOutcome::Rejected;
    EXPECT_EQ(renderer()->LastValidation().Outcome, c.outcome) << c.typed;
    EXPECT_EQ(renderer()->LastValidation().Message, c.message) << c.typed;
    EXPECT_EQ(cellOf(a, name)->Value.ToText(TIvcTextMode::Plain), c.stored) << c.typed;
    const QModelIndex shownCell = renderer()->ViewIndex(a, name);
    EXPECT_EQ(shownCell.data().toString(), QString::fromUtf8(c.typed)) << "the record shows what was typed";
    EXPECT_EQ(shownCell.data(Qt::ToolTipRole).toString().toStdString(), c.message) << c.typed;
    // Refused counts by the model's rows and columns. The row comes from the mapper and not from
    // the view index, because sorting and searching give the view another numbering.
    EXPECT_EQ(renderer()->Model()->Refused(renderer()->Model()->Mapper().IndexOf(a), renderer()->Model()->ColumnOf(name)),
              refused)
        << c.typed;
  }
  EXPECT_THAT(written.objects, ElementsAre(cellOf(a, name))) << "only the accepted value is written";
}

// An integer outside its line's range, typed digit by digit into the cell's
// spin box: no digit goes missing, the cell keeps "70000" marked, with the
// editor's message and the range in its hint; a value in range clears it.
TEST_F(GridRenderer, ANumberOutOfRangeStaysAsTypedWithTheRangeInItsHint) {
  auto* port = add(std::make_unique<TIvpEditorIntegerLine>(std::uint8_t{0}));
  // The interval is made in a later commit than its line, because it points to it.
  serverChange([&] { insert(std::make_unique<TIvpEditorIntegerInterval>(port, 1025, 65535)); });
  showGrid();
  EditorServer editors(server, gridObject, port);
  TIvpGridField* number = nullptr;
  TIvpGridItem* a = nullptr;
  serverChange([&] {
    number = field("Port", 0);
    a = row({{number, 28001}});
  });
  QTableView* view = renderer()->View();
  const QModelIndex index = renderer()->ViewIndex(a, number);
  // Opened by hand and not through edit, because that hands back a line edit and this cell gets a
  // spin box.
  view->setCurrentIndex(index);
  view->edit(index);
  pump();
  auto* spin = qobject_cast<QSpinBox*>(renderer()->OpenedEditor());
  ASSERT_NE(spin, nullptr);
  spin->selectAll();
  // Keys are sent one by one instead of setting a value. A box that held back digits past its
  // maximum would lose some on the way, and setText or setValue would hide that.
  QTest::keyClicks(spin, "70000");
  commit(spin);
  EXPECT_EQ(cellOf(a, number)->Value.AsInteger(), 28001) << "nothing refused is written";
  const QModelIndex shownCell = renderer()->ViewIndex(a, number);
  // The cell shows what was typed while the stored value is still 28001, so the two differ until
  // an accepted value arrives.
  EXPECT_EQ(shownCell.data().toString(), "70000");
  EXPECT_EQ(shownCell.data(Qt::ToolTipRole).toString(), "Value is out of bounds (1025..65535)");
  EXPECT_EQ(shownCell.data(TIvrGridModel::kEditValueRole).toString(), "70000") << "the editor starts from it again";

  view->edit(shownCell);
  pump();
  // Fetched again, because committing closed the first box and the old pointer must not be used
  // any more.
  spin = qobject_cast<QSpinBox*>(renderer()->OpenedEditor());
  ASSERT_NE(spin, nullptr);
  // The box starts from the refused text, although it lies outside its range, so the user can
  // correct it without typing it anew.
  EXPECT_EQ(spin->text(), "70000");
  spin->selectAll();
  QTest::keyClicks(spin, "28555");
  commit(spin);
  EXPECT_EQ(cellOf(a, number)->Value.AsInteger(), 28555);
  EXPECT_EQ(renderer()->ViewIndex(a, number).data().toString(), "28555");
  // An invalid value means no hint. The mark and the reason of the earlier refusal went with the
  // accepted number.
  EXPECT_FALSE(renderer()->ViewIndex(a, number).data(Qt::ToolTipRole).isValid());
}

TEST_F(GridRenderer, AReadOnlyGridOpensNoEditor) {
  showGrid([&](TIvpGrid& grid) { grid.ReadOnly = true; });
  TIvpGridField* name = nullptr;
  TIvpGridItem* a = nullptr;
  serverChange([&] {
    name = field("Name", 0);
    a = row({{name, "a"}});
  });
  // The refusal comes before the renderer names a cell, so the server is not told of an edit that
  // does not take place.
  EXPECT_EQ(edit(a, name), nullptr);
  EXPECT_EQ(gridObject->EditingItemField, nullptr);
}

TEST_F(GridRenderer, AShortCutCellTakesKeysWithCtrlOrAltOnly) {
  auto* shortCut = add(std::make_unique<TIvpEditorShortCut>());
  // The grid has its editor from the start, so no EditorServer is needed to answer for it.
  showGrid([&](TIvpGrid& grid) { grid.Editor = shortCut; });
  TIvpGridField* keys = nullptr;
  TIvpGridItem* a = nullptr;
  serverChange([&] {
    keys = field("Keys", 0);
    a = row({{keys, ""}});
  });
  QLineEdit* line = edit(a, keys);
  ASSERT_NE(line, nullptr);
  // A plain letter must not be taken as text either, since this control looks like a line edit but
  // records key combinations.
  QTest::keyClick(line, Qt::Key_S);
  EXPECT_EQ(line->text(), "") << "typing alone changes nothing";
  QTest::keyClick(line, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(line->text(), "Ctrl+S");
  QTest::keyClick(line, Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(line->text(), "Ctrl+S") << "Alt+F4 is left alone";
  // A modifier pressed by itself is half of a combination. It must not replace the one already
  // entered.
  QTest::keyClick(line, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(line->text(), "Ctrl+S");
}

// The path the file dialog is to return. It sits in a static because the dialog runner is a plain
// function without state, and it is handed out by reference so the test can set it between two
// presses.
QString& chosenIcon() {
  static QString file;
  return file;
}
// Answers in place of the file dialog, so no window opens. An empty path stands for a user who
// cancels and gives false.
bool chooseIcon(QFileDialog&, QString& chosen, int& filterIndex) {
  chosen = chosenIcon();
  filterIndex = 1;
  return !chosen.isEmpty();
}

TEST_F(GridRenderer, AnIconCellsButtonsPostTheirEventsForTheCellBeingEdited) {
  auto* icons = add(std::make_unique<TIvpEditorIcon>());
  showGrid([&](TIvpGrid& grid) { grid.Editor = icons; });
  TIvpGridField* icon = nullptr;
  TIvpGridItem* item = nullptr;
  serverChange([&] {
    icon = field("Icon", 0);
    icon->ViewType = TIvpGridFieldViewType::Icon;
    // The cell exists but holds no icon. Without a cell there would be nothing to name as the
    // grid's editing cell or as the sender of the events.
    item = row({{icon, TIvcDataContainer::Make<TIvcDataAccessorInstance>(nullptr)}});
  });
  QTemporaryDir folder;
  chosenIcon() = folder.filePath("chosen.ico");
  {
    // The file is closed at the end of this block, which puts its bytes on the disk before the
    // button reads them.
    QFile file(chosenIcon());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("icon bytes");
  }
  // The runner is set for the dialogs as a whole and not for this grid, so it is removed again
  // once the last button has been pressed.
  TIvrDialogs::SetFileDialogRunner(&chooseIcon);
  QTableView* view = renderer()->View();
  view->setCurrentIndex(renderer()->ViewIndex(item, icon));
  view->edit(renderer()->ViewIndex(item, icon));
  ASSERT_NE(renderer()->OpenedEditor(), nullptr);
  TIvpGridItemField* cell = cellOf(item, icon);
  EXPECT_EQ(gridObject->EditingItemField, cell);
  // The buttons are found by name, counted from 1: "button1" is the one that loads and "button2"
  // the one that clears. The assertion ends just this lambda, so the test goes on after a missing
  // button.
  const auto press = [&](const char* name) {
    auto* button = renderer()->OpenedEditor()->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
    pump();
  };
  press("button1");
  press("button2");
  chosenIcon().clear();
  press("button1");  // cancelled: nothing
  // A file that cannot be read: no event, and the host's error box says why.
  static std::vector<std::string> shown;
  shown.clear();
  TIvrApplication::SetErrorBox([](QWidget*, const QString& message) { shown.push_back(message.toStdString()); });
  chosenIcon() = folder.filePath("missing.ico");
  press("button1");
  EXPECT_THAT(shown, ElementsAre(testing::HasSubstr("missing.ico")));
  TIvrDialogs::SetFileDialogRunner(nullptr);

  const auto events = [&](TClass cls) {
    return TIvcQueryBuilder::Select(cls).From(&server).ToArray();
  };
  const TIvcInstanceDynArray added = events(&TIvpIconAddEvent::classRecord);
  // The first button was pressed three times, once with a file, once cancelled and once with a
  // missing file. One event shows that the other two posted nothing.
  ASSERT_EQ(added.size(), 1u);
  const auto* add = static_cast<TIvpIconAddEvent*>(added[0]);
  EXPECT_EQ(add->Sender, cell);
  EXPECT_EQ(add->Editor, icons);
  // The event carries the content of the file and not its name, so the server needs no access to
  // the user's disk.
  EXPECT_EQ(std::string(add->Data.begin(), add->Data.end()), "icon bytes");
  const TIvcInstanceDynArray removed = events(&TIvpIconRemoveEvent::classRecord);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(static_cast<TIvpIconRemoveEvent*>(removed[0])->Sender, cell);
}

// ---------------------------------------------------------------- cards and the property list

TEST_F(GridRenderer, CardsWithoutWidthsTakeTheWidestTextAndARowPerField) {
  showGrid([](TIvpGrid& grid) { grid.Behaviour = TIvpGridBehaviour::MultipleCards; });
  TIvpGridField *name = nullptr, *note = nullptr;
  serverChange([&] {
    // No field has a width, and this is what makes the renderer measure the texts. With a single
    // width given, the card would be sized from the fields.
    name = field("Name", 0, 0);
    note = field("Note", 0, 0);
    note->RowIndex = 1;
    // The second argument makes it a section: a field that has a caption but holds no values. Its
    // column of 1 puts it after the two fields of column 0.
    auto* section = insert(std::make_unique<TIvpGridField>(gridObject, true));
    section->Caption = "Section";
    section->ColIndex = 1;
    row({{name, "short"}, {note, "a much longer text than the rest"}});
    row({{name, "x"}, {note, "y"}});
  });
  TIvrGridRenderer* grid = renderer();
  EXPECT_TRUE(grid->AutoCardWidth());
  // The widest text decides, plus 12 pixels of room. It is measured with the view's own font, so
  // the test does not depend on the fonts installed.
  const int expected = grid->View()->fontMetrics().horizontalAdvance("a much longer text than the rest") + 12;
  EXPECT_EQ(grid->CardWidth(), expected);
  // A card per record, a row per field, the section a caption row without cells.
  QAbstractItemModel* shownModel = grid->View()->model();
  // The table is turned: two records give two columns, and the two fields and the section give
  // three rows, with the captions in the vertical header.
  EXPECT_EQ(shownModel->columnCount(), 2);
  EXPECT_EQ(shownModel->rowCount(), 3);
  EXPECT_EQ(grid->View()->columnWidth(0), expected);
  std::vector<std::string> captions;
  for (int r = 0; r < shownModel->rowCount(); ++r)
    captions.push_back(shownModel->headerData(r, Qt::Vertical).toString().toStdString());
  EXPECT_THAT(captions, ElementsAre("Name", "Note", "Section"));
  EXPECT_EQ(shownModel->index(1, 0).data().toString(), "a much longer text than the rest");
  // The section reads as a heading, not as an empty field: bold, on a band
  // across its caption and its cell, never chosen or edited.
  EXPECT_TRUE(shownModel->headerData(2, Qt::Vertical, Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(shownModel->headerData(0, Qt::Vertical, Qt::FontRole).isValid()) << "a field's caption is plain";
  const QVariant band = shownModel->headerData(2, Qt::Vertical, Qt::BackgroundRole);
  ASSERT_TRUE(band.isValid());
  // The heading has the same background in its caption and in the cells of both cards, so it reads
  // as one band across the table.
  EXPECT_EQ(shownModel->index(2, 0).data(Qt::BackgroundRole), band);
  EXPECT_EQ(shownModel->index(2, 1).data(Qt::BackgroundRole), band);
  // Enabled and nothing else: without the flags for selecting and editing, the focus and the
  // editors pass the heading by.
  EXPECT_EQ(shownModel->flags(shownModel->index(2, 0)), Qt::ItemIsEnabled);
}

TEST_F(GridRenderer, AWideCardListsTheFieldsByColumnThenRow) {
  TIvpGridField *right = nullptr, *leftBelow = nullptr, *left = nullptr;
  showGrid([](TIvpGrid& grid) { grid.Behaviour = TIvpGridBehaviour::SingleCard; },
           [&] {
             // The fields are made in the order right, left below, left, so the order shown can
             // come only from ColIndex and, within a column, from RowIndex.
             right = field("Right", 1);
             leftBelow = field("Left below", 0);
             leftBelow->RowIndex = 1;
             left = field("Left", 0);
             row({{right, "r"}, {leftBelow, "lb"}, {left, "l"}});
           });
  QAbstractItemModel* shownModel = renderer()->View()->model();
  ASSERT_EQ(shownModel->rowCount(), 3);
  ASSERT_EQ(shownModel->columnCount(), 1) << "one card";
  std::vector<std::string> lines;
  for (int r = 0; r < 3; ++r)
    lines.push_back(shownModel->headerData(r, Qt::Vertical).toString().toStdString() + "=" +
                    shownModel->index(r, 0).data().toString().toStdString());
  EXPECT_THAT(lines, ElementsAre("Left=l", "Left below=lb", "Right=r"));
  // One card has no neighbour, so its column takes the whole width instead of a computed one.
  EXPECT_EQ(renderer()->View()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
}

TEST_F(GridRenderer, CardsWithWidthsSumTheWidestFieldOfEachColumn) {
  showGrid([](TIvpGrid& grid) { grid.Behaviour = TIvpGridBehaviour::MultipleCards; });
  serverChange([&] {
    // A and B lie in column 0, one above the other, so the wider one counts: 120. C adds the 40 of
    // column 1, which makes 160.
    field("A", 0, 80, TIvpGridFieldWidthType::Absolute);
    auto* below = field("B", 0, 120, TIvpGridFieldWidthType::Absolute);
    below->RowIndex = 1;
    field("C", 1, 40, TIvpGridFieldWidthType::Absolute);
  });
  EXPECT_FALSE(renderer()->AutoCardWidth());
  EXPECT_EQ(renderer()->CardWidth(), 160);
  // Relative widths follow the control's width.
  TIvpGridField* relative = nullptr;
  // D lies below C in column 1 and has a share of 50 percent. At a width of 500 that is 250, more
  // than the 40 of C, so column 1 becomes 250 wide. The share is taken of the full width here,
  // without first subtracting the fixed 120.
  serverChange([&] {
    relative = field("D", 1, 50);
    relative->RowIndex = 1;
  });
  renderer()->Control()->resize(500, 300);
  QApplication::processEvents();
  EXPECT_EQ(renderer()->CardWidth(), 120 + 250);
}

TEST_F(GridRenderer, APropertyListShowsALabelAndAValuePerItemInOrder) {
  auto* required = add(std::make_unique<TIvpEditorString>(1));
  TIvpGridItem *first = nullptr, *second = nullptr;
  TIvpGridField *label = nullptr, *value = nullptr;
  // The first function sets up the grid and the second one fills it, so the fields and rows are
  // there when the model is read.
  showGrid(
      [&](TIvpGrid& grid) {
        grid.Behaviour = TIvpGridBehaviour::TableAsSingleCard;
        grid.Editor = required;
      },
      [&] {
        label = field("Label", 0);
        value = field("Value", 1);
        // Made first but with the higher Order, so it has to appear in the second row. The order
        // of creation must not show through.
        second = row({{label, "Port"}, {value, "ttyUSB0"}}, 2);
        first = row({{label, "Name"}, {value, "Door"}}, 1);
      });
  QAbstractItemModel* shownModel = renderer()->View()->model();
  ASSERT_EQ(shownModel->rowCount(), 2);
  ASSERT_EQ(shownModel->columnCount(), 2);
  EXPECT_EQ(shownModel->index(0, 0).data().toString(), "Name");
  EXPECT_EQ(shownModel->index(0, 1).data().toString(), "Door");
  EXPECT_EQ(shownModel->index(1, 0).data().toString(), "Port");
  // The first column is the name of the property, which is fixed. Just the value beside it opens
  // an editor.
  EXPECT_FALSE(shownModel->flags(shownModel->index(0, 0)) & Qt::ItemIsEditable);

  QLineEdit* line = edit(first, value);
  ASSERT_NE(line, nullptr);
  // Editing here names the cell in the same way as in the table, so the server can answer without
  // knowing how the grid is shown.
  EXPECT_EQ(gridObject->EditingItemField, cellOf(first, value));
  line->setText("Gate");
  commit(line);
  EXPECT_EQ(cellOf(first, value)->Value.ToText(TIvcTextMode::Plain), "Gate");
  // Changes the other row after the edit. The edited row must keep "Gate", which shows that an
  // update from the server reaches its own cell and leaves the rest alone.
  serverChange([&] { setCell(second, value, "ttyUSB1"); });
  EXPECT_EQ(shownModel->index(1, 1).data().toString(), "ttyUSB1");
  EXPECT_EQ(shownModel->index(0, 1).data().toString(), "Gate");
}

} // namespace
} // namespace Ivra::Testing
