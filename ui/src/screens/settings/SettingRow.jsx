import Switch from '../../components/Switch.jsx';

// A setting with an on/off switch: its title (the switch's label), an optional badge after the
// title and a help line under it.
export default function SettingRow({ title, badge, help, checked, onToggle }) {
  return (
    <div className="flex items-start gap-3 px-4 py-3">
      <div className="flex-1">
        {badge ? (
          <p className="flex items-center gap-2 text-sm text-zinc-200">
            {title}
            {badge}
          </p>
        ) : (
          <p className="text-sm text-zinc-200">{title}</p>
        )}
        <p className="mt-1 text-xs text-zinc-500">{help}</p>
      </div>
      <Switch checked={checked} label={title} onToggle={onToggle} />
    </div>
  );
}
