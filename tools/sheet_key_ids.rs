// Prints the expected 64-bit ids of sheet keys, computed with Rust's standard SipHash-1-3
// (DefaultHasher with zero keys hashes a str as its bytes followed by 0xFF), as an
// independent check of the C++ implementation.
// Run: rustc -O tools/sheet_key_ids.rs -o /tmp/sheet_key_ids && /tmp/sheet_key_ids > tests/data/engine_core/sheet_key_ids.tsv
use std::collections::hash_map::DefaultHasher;
use std::hash::{Hash, Hasher};

fn main() {
    let pairs: &[(&str, &str)] = &[
        ("", ""),
        ("", "Sheet1"),
        ("Book1.xlsx", "Sheet1"),
        ("book1.xlsx", "sheet1"),
        ("Model.xlsx", "Inputs"),
        ("Model.xlsx", ""),
        ("Résumé.xlsx", "Données"),
        ("a", "b"),
        ("ab", ""),
        ("", "ab"),
        ("Book With A Long Name For Many Blocks.xlsx", "A Sheet Name Longer Than Sixteen Bytes"),
    ];
    println!("book\tsheet\tid");
    for (book, sheet) in pairs {
        let mut h = DefaultHasher::new();
        book.hash(&mut h);
        sheet.hash(&mut h);
        println!("{}\t{}\t{}", book, sheet, h.finish());
    }
}
