<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Tavelin</name>
    <message>
        <source>用户名为空</source>
        <translation>The user name is empty</translation>
    </message>
    <message>
        <source>用户名过长</source>
        <translation>The user name is too long</translation>
    </message>
    <message>
        <source>非法用户名</source>
        <translation>Invalid user name</translation>
    </message>
    <message>
        <source>该用户名为系统保留名称</source>
        <translation>This user name is reserved by the system</translation>
    </message>
    <message>
        <source>无法创建用户目录: %1</source>
        <translation>Cannot create the user folder: %1</translation>
    </message>
    <message>
        <source>该用户名称已存在</source>
        <translation>This user name already exists</translation>
    </message>
    <message>
        <source>用户目录不存在或不可修改</source>
        <translation>The user folder does not exist or cannot be changed</translation>
    </message>
    <message>
        <source>无法重命名用户，请检查目录权限</source>
        <translation>Cannot rename the user; check the folder permissions</translation>
    </message>
    <message>
        <source>无法备份用户数据，用户未删除</source>
        <translation>Cannot back up the user data; the user was not deleted</translation>
    </message>
    <message>
        <source>请先停止当前操作</source>
        <translation>Stop the current operation first</translation>
    </message>
    <message>
        <source>默认用户需要保留</source>
        <translation>The default user must be kept</translation>
    </message>
    <message>
        <source>请先切换到其他用户</source>
        <translation>Switch to another user first</translation>
    </message>
    <message>
        <source>请先切换到其他用户并停止当前操作</source>
        <translation>Switch to another user and stop the current operation first</translation>
    </message>
    <message>
        <source>请先停止当前操作，再切换用户</source>
        <translation>Stop the current operation before switching users</translation>
    </message>
    <message>
        <source>无法启用用户，请检查用户数据目录权限</source>
        <translation>Cannot enable a user; check the permissions of the user data folder</translation>
    </message>
    <message>
        <source>壳已就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>手型 → %1</source>
        <translation>Hand style → %1</translation>
    </message>
    <message>
        <source>全身点线模式中，仅点线手可用</source>
        <translation>In whole-body stick mode only the stick hand is available</translation>
    </message>
    <message>
        <source>传感器页面 → %1</source>
        <translation>Sensor page → %1</translation>
    </message>
    <message>
        <source>串口: %1 个</source>
        <translation>Serial ports: %1</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start-up</translation>
    </message>
    <message>
        <source>重启失败</source>
        <translation>Restart failed</translation>
    </message>
    <message>
        <source>无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。</source>
        <translation>Tavelin could not restart by itself. Please open it again; the chosen language has been saved.</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>拇指上部</source>
        <translation>Thumb top</translation>
    </message>
    <message>
        <source>拇指下部</source>
        <translation>Thumb base</translation>
    </message>
    <message>
        <source>小指上部</source>
        <translation>Little top</translation>
    </message>
    <message>
        <source>小指中部</source>
        <translation>Little mid</translation>
    </message>
    <message>
        <source>小指下部</source>
        <translation>Little base</translation>
    </message>
    <message>
        <source>无名指上部</source>
        <translation>Ring top</translation>
    </message>
    <message>
        <source>无名指中部</source>
        <translation>Ring mid</translation>
    </message>
    <message>
        <source>无名指下部</source>
        <translation>Ring base</translation>
    </message>
    <message>
        <source>中指上部</source>
        <translation>Middle top</translation>
    </message>
    <message>
        <source>中指中部</source>
        <translation>Middle mid</translation>
    </message>
    <message>
        <source>中指下部</source>
        <translation>Middle base</translation>
    </message>
    <message>
        <source>食指上部</source>
        <translation>Index top</translation>
    </message>
    <message>
        <source>食指中部</source>
        <translation>Index mid</translation>
    </message>
    <message>
        <source>食指下部</source>
        <translation>Index base</translation>
    </message>
    <message>
        <source>掌心</source>
        <translation>Palm</translation>
    </message>
    <message>
        <source>拇指指尖</source>
        <translation>Thumb tip</translation>
    </message>
    <message>
        <source>食指指尖</source>
        <translation>Index fingertip</translation>
    </message>
    <message>
        <source>中指指尖</source>
        <translation>Middle fingertip</translation>
    </message>
    <message>
        <source>无名指指尖</source>
        <translation>Ring fingertip</translation>
    </message>
    <message>
        <source>小指指尖</source>
        <translation>Little fingertip</translation>
    </message>
    <message>
        <source>拇指指中</source>
        <translation>Thumb middle</translation>
    </message>
    <message>
        <source>食指指中</source>
        <translation>Index finger middle</translation>
    </message>
    <message>
        <source>中指指中</source>
        <translation>Middle finger middle</translation>
    </message>
    <message>
        <source>无名指指中</source>
        <translation>Ring finger middle</translation>
    </message>
    <message>
        <source>小指指中</source>
        <translation>Little finger middle</translation>
    </message>
    <message>
        <source>拇指指腹</source>
        <translation>Thumb pad</translation>
    </message>
    <message>
        <source>食指指腹</source>
        <translation>Index finger pad</translation>
    </message>
    <message>
        <source>中指指腹</source>
        <translation>Middle finger pad</translation>
    </message>
    <message>
        <source>无名指指腹</source>
        <translation>Ring finger pad</translation>
    </message>
    <message>
        <source>小指指腹</source>
        <translation>Little finger pad</translation>
    </message>
    <message>
        <source>手掌</source>
        <translation>Palm</translation>
    </message>
    <message>
        <source>请输入有效串口，例如 ttyUSB0</source>
        <translation>Enter a valid serial port, for example ttyUSB0</translation>
    </message>
    <message>
        <source>无法打开 %1（错误 %2），请检查连接或串口占用</source>
        <translation>Cannot open %1 (error %2). Check the connection and whether another program uses the port.</translation>
    </message>
    <message>
        <source>串口不支持 1500000 / 8N1（错误 %1）</source>
        <translation>The port does not support 1500000 / 8N1 (error %1)</translation>
    </message>
    <message>
        <source>串口不支持 921600 / 8N1（错误 %1）</source>
        <translation>The port does not support 921600 / 8N1 (error %1)</translation>
    </message>
    <message>
        <source>串口已断开（错误 %1）</source>
        <translation>The port was disconnected (error %1)</translation>
    </message>
    <message>
        <source>串口连接已丢失</source>
        <translation>The serial connection was lost</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>已连接 · 等待数据</source>
        <translation>Connected · waiting for data</translation>
    </message>
    <message>
        <source>刷新串口</source>
        <translation>Refresh ports</translation>
    </message>
    <message>
        <source>显示触觉页面</source>
        <translation>Show tactile page</translation>
    </message>
    <message>
        <source>请选择串口</source>
        <translation>Please choose a port</translation>
    </message>
    <message>
        <source>左手</source>
        <translation>Left hand</translation>
    </message>
    <message>
        <source>右手</source>
        <translation>Right hand</translation>
    </message>
    <message>
        <source>FiSensor V2.0
每手 1125 触点 · 1500000 / 8N1</source>
        <translation>FiSensor V2.0
1125 taxels per hand · 1500000 / 8N1</translation>
    </message>
    <message>
        <source>左手串口</source>
        <translation>Left-hand port</translation>
    </message>
    <message>
        <source>右手串口</source>
        <translation>Right-hand port</translation>
    </message>
    <message>
        <source>演示模式（无需设备）</source>
        <translation>Demo mode (no device needed)</translation>
    </message>
    <message>
        <source>开启演示会关闭触觉串口；打开串口会退出演示。</source>
        <translation>Turning the demo on closes the tactile ports; opening a port ends the demo.</translation>
    </message>
    <message>
        <source>触觉分布</source>
        <translation>Tactile distribution</translation>
    </message>
    <message>
        <source>双手点阵</source>
        <translation>Both hands</translation>
    </message>
    <message>
        <source>分区矩阵</source>
        <translation>Region matrix</translation>
    </message>
    <message>
        <source>接触阈值</source>
        <translation>Contact threshold</translation>
    </message>
    <message>
        <source>低强度  ●  青 → 绿 → 黄 → 红  ●  高强度     |     原始值 0–255     |     悬停查看触点</source>
        <translation>Low  ●  cyan → green → yellow → red  ●  high     |     raw value 0–255     |     hover to inspect a taxel</translation>
    </message>
    <message>
        <source>该串口已分配给另一只手</source>
        <translation>This port is already assigned to the other hand</translation>
    </message>
    <message>
        <source>演示中</source>
        <translation>Demo running</translation>
    </message>
    <message>
        <source>模拟触觉 · 非设备测量</source>
        <translation>Simulated touch · not measured by a device</translation>
    </message>
    <message>
        <source>在扩展中连接触觉串口</source>
        <translation>Connect the tactile port in the extension panel</translation>
    </message>
    <message>
        <source>实时数据</source>
        <translation>Live data</translation>
    </message>
    <message>
        <source>数据中断</source>
        <translation>Data interrupted</translation>
    </message>
    <message>
        <source>连接异常</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>%1 · %2 帧</source>
        <translation>%1 · %2 frames</translation>
    </message>
    <message>
        <source>接收 %1 字节；帧尾错误 %2；重同步丢弃 %3 字节</source>
        <translation>Received %1 bytes; trailer errors %2; %3 bytes dropped while resynchronising</translation>
    </message>
    <message>
        <source>峰值 %1    接触 %2 / 1125    %3 帧/秒</source>
        <translation>Peak %1    contacts %2 / 1125    %3 frames/s</translation>
    </message>
    <message>
        <source>1125 触点 · 15 区域 · 等待数据</source>
        <translation>1125 taxels · 15 regions · waiting for data</translation>
    </message>
    <message>
        <source>无实时数据</source>
        <translation>No live data</translation>
    </message>
    <message>
        <source>%1 · %2
行 %3 / 列 %4 · 点 %5
原始值：%6</source>
        <translation>%1 · %2
Row %3 / column %4 · taxel %5
Raw value: %6</translation>
    </message>
    <message>
        <source>华威科</source>
        <translation>Huaweike</translation>
    </message>
    <message>
        <source>串口 %1</source>
        <translation>Port %1</translation>
    </message>
    <message>
        <source>串口 %1 · %2</source>
        <translation>Port %1 · %2</translation>
    </message>
    <message>
        <source>该串口已经打开</source>
        <translation>This port is already open</translation>
    </message>
    <message>
        <source>华威科触觉</source>
        <translation>Huaweike tactile</translation>
    </message>
    <message>
        <source>%1 · 实时数据 · %2 帧</source>
        <translation>%1 · live data · %2 frames</translation>
    </message>
    <message>
        <source>左手 · 数据中断</source>
        <translation>Left hand · data interrupted</translation>
    </message>
    <message>
        <source>右手 · 数据中断</source>
        <translation>Right hand · data interrupted</translation>
    </message>
    <message>
        <source>接收 %1 字节；CRC 错误 %2；帧尾错误 %3；载荷错误 %4；其他流 %5</source>
        <translation>Received %1 bytes; CRC errors %2; trailer errors %3; payload errors %4; other streams %5</translation>
    </message>
    <message>
        <source>两个串口都在发送左手数据，画面采用较新的一帧</source>
        <translation>Both ports send left-hand data; the view shows the newer frame</translation>
    </message>
    <message>
        <source>两个串口都在发送右手数据，画面采用较新的一帧</source>
        <translation>Both ports send right-hand data; the view shows the newer frame</translation>
    </message>
    <message>
        <source>%1 · 数据中断</source>
        <translation>%1 · data interrupted</translation>
    </message>
    <message>
        <source>稀疏模式暂不解析</source>
        <translation>Sparse data is not decoded</translation>
    </message>
    <message>
        <source>点%1    Fx %2    Fy %3    Fz %4</source>
        <translation>Point %1    Fx %2    Fy %3    Fz %4</translation>
    </message>
    <message>
        <source>点%1 %2</source>
        <translation>Point %1 %2</translation>
    </message>
    <message>
        <source>品牌</source>
        <translation>Brand</translation>
    </message>
    <message>
        <source>用户管理</source>
        <translation>User management</translation>
    </message>
    <message>
        <source>每位用户独立保存左右手标定。重命名保留已有标定。</source>
        <translation>Each user keeps their own left- and right-hand calibration. Renaming keeps the existing calibration.</translation>
    </message>
    <message>
        <source>新增用户</source>
        <translation>Add user</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>删除用户</source>
        <translation>Delete user</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>默认用户</source>
        <translation>Default user</translation>
    </message>
    <message>
        <source> · 当前用户</source>
        <translation> · current user</translation>
    </message>
    <message>
        <source>请先停止设备、标定或回放，再管理用户。</source>
        <translation>Stop the device, calibration or playback before managing users.</translation>
    </message>
    <message>
        <source>当前用户正在使用，切换到其他用户后可重命名或删除。</source>
        <translation>This user is signed in. Switch to another user to rename or delete it.</translation>
    </message>
    <message>
        <source>还没有用户，点击“新增用户”开始。</source>
        <translation>No users yet. Click “Add user” to begin.</translation>
    </message>
    <message>
        <source>重命名用户</source>
        <translation>Rename user</translation>
    </message>
    <message>
        <source>用户名（1～64 个字符，支持中文、字母、数字、下划线和短横线）</source>
        <translation>User name (1 to 64 characters: Chinese characters, letters, digits, underscore and hyphen)</translation>
    </message>
    <message>
        <source>删除用户「%1」？

该用户将从列表移除，已有标定数据会备份到：
%2</source>
        <translation>Delete user “%1”?

The user will be removed from the list; existing calibration data will be backed up to:
%2</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>用户设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>通用设置</source>
        <translation>General settings</translation>
    </message>
    <message>
        <source>录制选项</source>
        <translation>Recording options</translation>
    </message>
    <message>
        <source>UDP 数据发送</source>
        <translation>UDP output</translation>
    </message>
    <message>
        <source>语言、磁源坐标轴、性能档和时间戳。</source>
        <translation>Language, transmitter axes, performance, and timestamps.</translation>
    </message>
    <message>
        <source>选择录制格式，以及文件保存的位置。</source>
        <translation>Choose the recording format and where files are saved.</translation>
    </message>
    <message>
        <source>语言 / Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>显示与性能</source>
        <translation>Display and performance</translation>
    </message>
    <message>
        <source>显示磁源坐标轴</source>
        <translation>Transmitter axes</translation>
    </message>
    <message>
        <source>在手模型上画出磁场发射器的位置和朝向。</source>
        <translation>Draws where the transmitter is, and which way it points, on the hand model.</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>低</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>低档：通过减少关节解算迭代次数并限制标定 CPU 占用（≤40%）来降低性能负载，但会增加耗时。</source>
        <translation>Low: fewer joint-solve iterations and calibration CPU use kept at or below 40%. The load is lower, and the work takes longer.</translation>
    </message>
    <message>
        <source>两只手套都连上、并且带时间时才能选。选「左右手组帧」会让两只手套对一下时间。</source>
        <translation>Available when both gloves are connected and send a time. Pairing the hands makes them share one clock.</translation>
    </message>
    <message>
        <source>录制格式</source>
        <translation>File format</translation>
    </message>
    <message>
        <source>点底部工具栏红点开始/停止。CSV 写会话 CSV；BVH 写 left/right_hand.bvh。</source>
        <translation>Use the red Record button on the bottom toolbar to start or stop recording. CSV saves the session data; BVH saves one .bvh file per hand (left_hand.bvh / right_hand.bvh).</translation>
    </message>
    <message>
        <source>文件路径</source>
        <translation>Recording folder</translation>
    </message>
    <message>
        <source>选择存储文件夹</source>
        <translation>Choose folder...</translation>
    </message>
    <message>
        <source>未设置</source>
        <translation>Not set</translation>
    </message>
    <message>
        <source>语言设置已保存，重启 Tavelin 后生效。</source>
        <translation>Language preference saved. Restart Tavelin to apply it.</translation>
    </message>
    <message>
        <source>语言更改将在重启软件后生效。</source>
        <translation>Restart Tavelin to apply the new language.</translation>
    </message>
    <message>
        <source>立即重启</source>
        <translation>Restart now</translation>
    </message>
    <message>
        <source>重启以切换语言</source>
        <translation>Restart to change language</translation>
    </message>
    <message>
        <source>重启 Tavelin 后将应用所选语言。现在重启吗？</source>
        <translation>Restart Tavelin to use the selected language. Restart now?</translation>
    </message>
    <message>
        <source>正在进行的采集和录制将停止，录制数据会保存。</source>
        <translation>Live capture and recording will stop. Your recording will be saved.</translation>
    </message>
    <message>
        <source>稍后重启</source>
        <translation>Restart later</translation>
    </message>
    <message>
        <source>将采集到的手部数据通过 UDP 实时发送到指定的网络地址。</source>
        <translation>Send captured hand data to a network address over UDP.</translation>
    </message>
    <message>
        <source>发送通道配置</source>
        <translation>Output channels</translation>
    </message>
    <message>
        <source>可同时开启多路发送、每路可配置独立的协议、频率和目标地址。</source>
        <translation>Several channels can send at once. Each channel has its own format, rate, and destination.</translation>
    </message>
    <message>
        <source>发送协议</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>发送频率</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>目标 IP 地址</source>
        <translation>Target IP</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>新增</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>添加一路发送</source>
        <translation>Add a channel</translation>
    </message>
    <message>
        <source>去掉最后一路</source>
        <translation>Remove the last channel</translation>
    </message>
    <message>
        <source>未启用</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>开始发送</source>
        <translation>Start sending</translation>
    </message>
    <message>
        <source>停止发送</source>
        <translation>Stop sending</translation>
    </message>
    <message>
        <source>已配置 %1 路 · 总 %2 pkt/s</source>
        <translation>%1 channel(s) · %2 pkt/s total</translation>
    </message>
    <message>
        <source>已配置 %1 路，频率每次打开软件回到 120 Hz。</source>
        <translation>%1 channel(s) ready. The rate returns to 120 Hz each time the app opens.</translation>
    </message>
    <message>
        <source>先到「扩展」页连上 PICO。</source>
        <translation>Connect PICO on the Extensions page first.</translation>
    </message>
    <message>
        <source>传感器：线圈位姿 + 磁源IMU</source>
        <translation>Sensor data: Coil pose + transmitter IMU</translation>
    </message>
    <message>
        <source>传感器：线圈位姿 + 线圈IMU + 磁源IMU</source>
        <translation>Sensor data: Coil pose + coil IMU + transmitter IMU</translation>
    </message>
    <message>
        <source>IK关节位姿：相对手腕</source>
        <translation>IK joint poses: Wrist-relative</translation>
    </message>
    <message>
        <source>IK关节位姿：相对小臂</source>
        <translation>IK joint poses: Forearm-relative</translation>
    </message>
    <message>
        <source>Pico：全身位姿(Mocap P3V)</source>
        <translation>PICO: Full-body pose (Mocap P3V)</translation>
    </message>
    <message>
        <source>串口 %1 正在释放，请稍候重试。</source>
        <translation>Port %1 is still being released; please try again shortly.</translation>
    </message>
    <message>
        <source>待命</source>
        <translation>Standby</translation>
    </message>
    <message>
        <source>升级串口</source>
        <translation>Upgrade port</translation>
    </message>
    <message>
        <source>连接串口</source>
        <translation>Connect port</translation>
    </message>
    <message>
        <source>断开串口</source>
        <translation>Disconnect port</translation>
    </message>
    <message>
        <source>升级串口已连接（%1）</source>
        <translation>Upgrade port connected (%1)</translation>
    </message>
    <message>
        <source>升级配置</source>
        <translation>Upgrade settings</translation>
    </message>
    <message>
        <source>固件文件</source>
        <translation>Firmware file</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>查询版本</source>
        <translation>Read version</translation>
    </message>
    <message>
        <source>未获取</source>
        <translation>Not read</translation>
    </message>
    <message>
        <source>升级进度</source>
        <translation>Upgrade progress</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>开始升级</source>
        <translation>Start upgrade</translation>
    </message>
    <message>
        <source>升级中...</source>
        <translation>Upgrading...</translation>
    </message>
    <message>
        <source>升级中</source>
        <translation>Upgrading</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>固件文件 (*.firmware)</source>
        <translation>Firmware files (*.firmware)</translation>
    </message>
    <message>
        <source>手套升级</source>
        <translation>Glove upgrade</translation>
    </message>
    <message>
        <source>通过已连接的串口升级手套主控固件：停止数据 → 进入升级模式 → 擦除 → 写入固件 → 校验 → 重启 → 读回版本。</source>
        <translation>Upgrades the glove&apos;s main controller firmware through the connected port: stop data → enter upgrade mode → erase → write firmware → verify → restart → read back the version.</translation>
    </message>
    <message>
        <source>请选择 .firmware 固件</source>
        <translation>Choose a .firmware file</translation>
    </message>
    <message>
        <source>主控版本</source>
        <translation>Controller version</translation>
    </message>
    <message>
        <source>固件来源：本地 .firmware 固件文件。升级期间请勿拔线或断电。</source>
        <translation>Firmware source: a local .firmware file. Do not unplug or power off during the upgrade.</translation>
    </message>
    <message>
        <source>选择手套主控固件</source>
        <translation>Choose the glove controller firmware</translation>
    </message>
    <message>
        <source>指尖升级</source>
        <translation>Fingertip upgrade</translation>
    </message>
    <message>
        <source>经主控转发升级各指尖/小臂节点：先停止数据流，再探测在线节点、依次升级并读回版本。</source>
        <translation>Upgrades each fingertip and forearm node through the main controller: stop the data stream, probe the online nodes, upgrade them one by one and read back the versions.</translation>
    </message>
    <message>
        <source>请选择指尖 .firmware 固件文件</source>
        <translation>Choose a fingertip .firmware file</translation>
    </message>
    <message>
        <source>升级目标</source>
        <translation>Upgrade target</translation>
    </message>
    <message>
        <source>版本：%1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>全部升级（在线节点）</source>
        <translation>Upgrade all (online nodes)</translation>
    </message>
    <message>
        <source>节点状态</source>
        <translation>Node status</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>版本：见节点状态</source>
        <translation>Version: see node status</translation>
    </message>
    <message>
        <source>全部升级</source>
        <translation>Upgrade all</translation>
    </message>
    <message>
        <source>全部升级：自动探测在线节点后依次升级，各节点进度与结果见“节点状态”。</source>
        <translation>Upgrade all: online nodes are detected and upgraded one by one; each node&apos;s progress and result appear under &quot;Node status&quot;.</translation>
    </message>
    <message>
        <source>单个升级：只升级所选目标；下拉框选择“全部升级（在线节点）”可依次升级全部在线节点。</source>
        <translation>Single upgrade: only the chosen target is upgraded; choose &quot;Upgrade all (online nodes)&quot; to upgrade every online node in turn.</translation>
    </message>
    <message>
        <source>全部升级完成后会自动读回各节点版本；单独查询请选择具体节点。</source>
        <translation>After upgrading all, each node&apos;s version is read back automatically; to read one, choose a node.</translation>
    </message>
    <message>
        <source>选择指尖固件</source>
        <translation>Choose the fingertip firmware</translation>
    </message>
    <message>
        <source>在线</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>待定</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>请先开流至少一只手</source>
        <translation>Start streaming at least one hand first</translation>
    </message>
    <message>
        <source>未设置保存路径（用户设置 → 录制选项）</source>
        <translation>No storage path set (User settings → Recording options)</translation>
    </message>
    <message>
        <source>无法创建文件夹: %1</source>
        <translation>Cannot create the folder: %1</translation>
    </message>
    <message>
        <source>开流尚未完成，无法保存原始数据</source>
        <translation>Streaming has not started yet; raw data cannot be saved</translation>
    </message>
    <message>
        <source>[raw_dump] 开始: %1</source>
        <translation>[raw_dump] started: %1</translation>
    </message>
    <message>
        <source>[raw_dump] 停止: %1</source>
        <translation>[raw_dump] stopped: %1</translation>
    </message>
    <message>
        <source>传感器</source>
        <translation>Sensors</translation>
    </message>
    <message>
        <source>手模型</source>
        <translation>Hand model</translation>
    </message>
    <message>
        <source>全身模型</source>
        <translation>Full body</translation>
    </message>
    <message>
        <source>触觉</source>
        <translation>Tactile</translation>
    </message>
    <message>
        <source>震动模块</source>
        <translation>Vibration</translation>
    </message>
    <message>
        <source>启用震动模块</source>
        <translation>Enable vibration module</translation>
    </message>
    <message>
        <source>使用已连接手套的串口，自动识别左右手。</source>
        <translation>Uses the serial ports of the connected gloves and tells left from right by itself.</translation>
    </message>
    <message>
        <source>状态显示</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>显示或隐藏底部录制条</source>
        <translation>Show or hide the recording bar</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>连接设备</source>
        <translation>Connect devices</translation>
    </message>
    <message>
        <source>设备检测中…</source>
        <translation>Detecting devices…</translation>
    </message>
    <message>
        <source>请连接接收器，并确认手套已开机</source>
        <translation>Connect the receiver and make sure the gloves are switched on</translation>
    </message>
    <message>
        <source>连接所选设备</source>
        <translation>Connect selected devices</translation>
    </message>
    <message>
        <source>重新检测</source>
        <translation>Detect again</translation>
    </message>
    <message>
        <source>待检测</source>
        <translation>Not detected yet</translation>
    </message>
    <message>
        <source>暂时无法搜索设备</source>
        <translation>Cannot search for devices right now</translation>
    </message>
    <message>
        <source>已发现 %1 台</source>
        <translation>%1 found</translation>
    </message>
    <message>
        <source>未发现</source>
        <translation>None found</translation>
    </message>
    <message>
        <source>无可用设备</source>
        <translation>No device available</translation>
    </message>
    <message>
        <source>连接设备并开机后，点击“重新检测”</source>
        <translation>Connect and switch on a device, then click “Detect again”</translation>
    </message>
    <message>
        <source>点击选择，再次点击取消选择</source>
        <translation>Click to select, click again to deselect</translation>
    </message>
    <message>
        <source>✓ 已选中</source>
        <translation>✓ Selected</translation>
    </message>
    <message>
        <source>点击选择</source>
        <translation>Click to select</translation>
    </message>
    <message>
        <source>请选择要连接的设备</source>
        <translation>Select the devices to connect</translation>
    </message>
    <message>
        <source>已选择右手设备</source>
        <translation>Right-hand device selected</translation>
    </message>
    <message>
        <source>已选择左手设备</source>
        <translation>Left-hand device selected</translation>
    </message>
    <message>
        <source>已选择双手设备</source>
        <translation>Devices for both hands selected</translation>
    </message>
    <message>
        <source>点击设备可选择或取消，每只手最多选择一台</source>
        <translation>Click a device to select or deselect it; at most one per hand</translation>
    </message>
    <message>
        <source>设备连接中…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>正在准备手套，请保持连接</source>
        <translation>Preparing the gloves, keep them connected</translation>
    </message>
    <message>
        <source>连接中</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>未选用</source>
        <translation>Not used</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>设备连接成功</source>
        <translation>Devices connected</translation>
    </message>
    <message>
        <source>手套已就绪，可以开始使用</source>
        <translation>The gloves are ready to use</translation>
    </message>
    <message>
        <source>设备连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>设备连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>请检查设备供电和连接，然后重新检测</source>
        <translation>Check the devices&apos; power and connection, then detect again</translation>
    </message>
    <message>
        <source>升级串口正在使用，请等待当前操作完成。</source>
        <translation>The upgrade port is in use; wait for the current operation to finish.</translation>
    </message>
    <message>
        <source>故障说明</source>
        <translation>Fault details</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>左键拖动: 旋转 | 右键拖动: 平移 | 滚轮: 缩放</source>
        <translation>Left drag: rotate | Right drag: pan | Wheel: zoom</translation>
    </message>
    <message>
        <source>收起左侧面板</source>
        <translation>Collapse the left panel</translation>
    </message>
    <message>
        <source>展开左侧面板</source>
        <translation>Expand the left panel</translation>
    </message>
    <message>
        <source>收起右侧状态</source>
        <translation>Collapse the status panel</translation>
    </message>
    <message>
        <source>展开右侧状态</source>
        <translation>Expand the status panel</translation>
    </message>
    <message>
        <source>选择回放会话目录（CSV）</source>
        <translation>Choose a recorded session folder (CSV)</translation>
    </message>
    <message>
        <source>回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>请先在设置中配置存储目录。</source>
        <translation>Please set a storage folder in the settings first.</translation>
    </message>
    <message>
        <source>未能完成设备连接。</source>
        <translation>The device connection could not be completed.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>开发者配置</source>
        <translation>Developer configuration</translation>
    </message>
    <message>
        <source>模型手</source>
        <translation>Model hand</translation>
    </message>
    <message>
        <source>磁干扰判断选项</source>
        <translation>Magnetic interference criteria</translation>
    </message>
    <message>
        <source>抗磁增强</source>
        <translation>Anti-magnetic enhancement</translation>
    </message>
    <message>
        <source>纯磁模式</source>
        <translation>Pure magnetic mode</translation>
    </message>
    <message>
        <source>追踪点位置显示（模型/真实线圈）</source>
        <translation>Show tracking points (model/real coils)</translation>
    </message>
    <message>
        <source>开启触觉模块</source>
        <translation>Enable tactile module</translation>
    </message>
    <message>
        <source>打开后，扩展页会出现触觉手套。关掉只是藏起页面，下次打开软件默认关闭。</source>
        <translation>When on, the Extras page shows the tactile glove. Turning it off only hides the page; it is off again at the next start.</translation>
    </message>
    <message>
        <source>轨迹球</source>
        <translation>Trackball</translation>
    </message>
    <message>
        <source>使用轨迹球</source>
        <translation>Use trackball</translation>
    </message>
    <message>
        <source>显示处理总耗时</source>
        <translation>Show total processing time</translation>
    </message>
    <message>
        <source>显示分模块耗时</source>
        <translation>Show per-module time</translation>
    </message>
    <message>
        <source>小臂磁姿态滤波</source>
        <translation>Forearm magnetic attitude filter</translation>
    </message>
    <message>
        <source>只让画面里的小臂更顺滑。右边的数字不变。</source>
        <translation>Only smooths the forearm on screen. The numbers on the right do not change.</translation>
    </message>
    <message>
        <source>全身显示滤波</source>
        <translation>Whole-body display filter</translation>
    </message>
    <message>
        <source>只让全身模型更顺滑。发出去和录下来的数据不变。</source>
        <translation>Only smooths the whole-body model. Sent and recorded data do not change.</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>弱</source>
        <translation>Weak</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>强</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>很强</source>
        <translation>Very strong</translation>
    </message>
    <message>
        <source>原始bin数据保存</source>
        <translation>Raw bin data</translation>
    </message>
    <message>
        <source>开始保存</source>
        <translation>Start saving</translation>
    </message>
    <message>
        <source>停止保存</source>
        <translation>Stop saving</translation>
    </message>
    <message>
        <source>把正在采集的手套原始数据存成文件，和录制文件放在同一处。</source>
        <translation>Saves the raw data of the capturing gloves to files, in the same place as the recordings.</translation>
    </message>
    <message>
        <source>启动空间定位模式</source>
        <translation>Start spatial positioning</translation>
    </message>
    <message>
        <source>原始数据</source>
        <translation>Raw data</translation>
    </message>
    <message>
        <source>已开始写入:
%1</source>
        <translation>Started writing:
%1</translation>
    </message>
    <message>
        <source>启动失败</source>
        <translation>Start failed</translation>
    </message>
    <message>
        <source>姿态IMU</source>
        <translation>Attitude vs IMU</translation>
    </message>
    <message>
        <source>手的朝向和惯性传感器对不上。关掉后，这项不参与判断。</source>
        <translation>The hand&apos;s orientation disagrees with the inertial sensor. When off, this item is not used.</translation>
    </message>
    <message>
        <source>静止残差</source>
        <translation>Residual at rest</translation>
    </message>
    <message>
        <source>手不动时，算出来的位置不太准。关掉后，这项不参与判断。</source>
        <translation>While the hand is still, the computed position is not accurate. When off, this item is not used.</translation>
    </message>
    <message>
        <source>持续残差</source>
        <translation>Persistent residual</translation>
    </message>
    <message>
        <source>算出来的位置一直不太准。关掉后，这项不参与判断。</source>
        <translation>The computed position stays inaccurate. When off, this item is not used.</translation>
    </message>
    <message>
        <source>位置跳变</source>
        <translation>Position jump</translation>
    </message>
    <message>
        <source>手在动时，位置突然跳一下。关掉后，这项不参与判断。</source>
        <translation>While the hand moves, the position suddenly jumps. When off, this item is not used.</translation>
    </message>
    <message>
        <source>磁解失败</source>
        <translation>Magnetic solve failure</translation>
    </message>
    <message>
        <source>定位连续失败。关掉后，这项不参与判断。</source>
        <translation>Positioning fails repeatedly. When off, this item is not used.</translation>
    </message>
    <message>
        <source>姿态VQF</source>
        <translation>Attitude vs VQF</translation>
    </message>
    <message>
        <source>磁场算出的朝向和惯性传感器差太多。关掉后，这项不参与判断。</source>
        <translation>The orientation from the magnetic field differs too much from the inertial sensor. When off, this item is not used.</translation>
    </message>
    <message>
        <source>电机毛刺</source>
        <translation>Motor glitch</translation>
    </message>
    <message>
        <source>旁边电机让信号不稳。关掉后，这项不参与判断。</source>
        <translation>A nearby motor makes the signal unstable. When off, this item is not used.</translation>
    </message>
    <message>
        <source>手</source>
        <translation>Hand</translation>
    </message>
    <message>
        <source>手指</source>
        <translation>Finger</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>置信度</source>
        <translation>Confidence</translation>
    </message>
    <message>
        <source>拇指</source>
        <translation>Thumb</translation>
    </message>
    <message>
        <source>上位机版本</source>
        <translation>Host software</translation>
    </message>
    <message>
        <source>硬件版本</source>
        <translation>Hardware version</translation>
    </message>
    <message>
        <source>左手未运行</source>
        <translation>Left hand not running</translation>
    </message>
    <message>
        <source>右手未运行</source>
        <translation>Right hand not running</translation>
    </message>
    <message>
        <source>应用版本</source>
        <translation>Application version</translation>
    </message>
    <message>
        <source>运行库版本</source>
        <translation>Library versions</translation>
    </message>
    <message>
        <source>编译时间</source>
        <translation>Build time</translation>
    </message>
    <message>
        <source>在线更新</source>
        <translation>Online update</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>尚未检查更新</source>
        <translation>Not checked for updates yet</translation>
    </message>
    <message>
        <source>下载更新</source>
        <translation>Download update</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update now</translation>
    </message>
    <message>
        <source>点击“获取信息”后，将复用当前已打开串口，暂停数据流、查询主控与各节点版本信息，再恢复数据流。</source>
        <translation>“Get info” uses the serial port that is already open: it pauses the stream, queries the versions of the main controller and every node, then resumes the stream.</translation>
    </message>
    <message>
        <source>获取信息</source>
        <translation>Get info</translation>
    </message>
    <message>
        <source>点击“获取信息”开始查询。</source>
        <translation>Click “Get info” to start the query.</translation>
    </message>
    <message>
        <source>左手硬件</source>
        <translation>Left-hand hardware</translation>
    </message>
    <message>
        <source>右手硬件</source>
        <translation>Right-hand hardware</translation>
    </message>
    <message>
        <source>获取中...</source>
        <translation>Fetching...</translation>
    </message>
    <message>
        <source>主控板</source>
        <translation>Main controller</translation>
    </message>
    <message>
        <source>软件版本</source>
        <translation>Software version</translation>
    </message>
    <message>
        <source>底板版本</source>
        <translation>Board version</translation>
    </message>
    <message>
        <source>手型</source>
        <translation>Hand</translation>
    </message>
    <message>
        <source>故障码</source>
        <translation>Fault code</translation>
    </message>
    <message>
        <source>需重新导入标定</source>
        <translation>Calibration to re-import</translation>
    </message>
    <message>
        <source>%1 · 主控板故障说明</source>
        <translation>%1 · main controller faults</translation>
    </message>
    <message>
        <source>%1 · %2故障说明</source>
        <translation>%1 · %2 faults</translation>
    </message>
    <message>
        <source>点击查看故障位说明</source>
        <translation>Click to see what the fault bits mean</translation>
    </message>
    <message>
        <source>查询完成：已连接 %1/6 个节点</source>
        <translation>Query complete: %1/6 nodes connected</translation>
    </message>
    <message>
        <source>对应460当前SN与4A0本地保存的历史SN不一致，且该460自身已有标定参数，需按维护流程把460标定重新导入到4A0本地。</source>
        <translation>The serial number of these 460 modules differs from the one the 4A0 stored, and each module holds calibration of its own: import the 460 calibration into the 4A0 as the maintenance procedure describes.</translation>
    </message>
    <message>
        <source>· 存在未识别故障位：%1，请按固件协议进一步确认。</source>
        <translation>· Unrecognised fault bits: %1; check them against the firmware protocol.</translation>
    </message>
    <message>
        <source>当前未检测到故障。</source>
        <translation>No fault detected.</translation>
    </message>
    <message>
        <source>大拇指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Thumb 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>食指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Index finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>中指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Middle finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>无名指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Ring finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>小拇指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Little finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>手腕（小臂）位保留：五指版本默认不接手腕，一般不作为必处理故障。</source>
        <translation>Wrist (forearm) position reserved: the five-finger version has no wrist node; usually nothing to act on.</translation>
    </message>
    <message>
        <source>4A0主控板本地IMU ID异常。</source>
        <translation>4A0 main controller: local IMU ID invalid.</translation>
    </message>
    <message>
        <source>4A0主控板普通参数p[] CRC异常。</source>
        <translation>4A0 main controller: CRC error in the general parameters p[].</translation>
    </message>
    <message>
        <source>4A0主控板自身本地标定参数不存在。</source>
        <translation>4A0 main controller: its own local calibration parameters are missing.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定记录头CRC错误。</source>
        <translation>4A0 main controller: local calibration header CRC error.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定正文CRC错误。</source>
        <translation>4A0 main controller: local calibration body CRC error.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定长度异常。</source>
        <translation>4A0 main controller: local calibration length invalid.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定记录头格式异常。</source>
        <translation>4A0 main controller: local calibration header format invalid.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定Flash读写异常。</source>
        <translation>4A0 main controller: local calibration flash read/write error.</translation>
    </message>
    <message>
        <source>大拇指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Thumb 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>食指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Index finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>中指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Middle finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>无名指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Ring finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>小拇指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Little finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>手腕（小臂）位保留：五指版本默认不接手腕，一般不作为SN不一致故障处理。</source>
        <translation>Wrist (forearm) position reserved: the five-finger version has no wrist node; usually not a serial-number mismatch.</translation>
    </message>
    <message>
        <source>460模块IMU ID异常。</source>
        <translation>460 module: IMU ID invalid.</translation>
    </message>
    <message>
        <source>460标定记录头CRC错误。</source>
        <translation>460: calibration header CRC error.</translation>
    </message>
    <message>
        <source>460用户参数p[]异常。</source>
        <translation>460: user parameters p[] invalid.</translation>
    </message>
    <message>
        <source>460标定正文CRC错误。</source>
        <translation>460: calibration body CRC error.</translation>
    </message>
    <message>
        <source>460标定长度异常。</source>
        <translation>460: calibration length invalid.</translation>
    </message>
    <message>
        <source>460模块没有标定参数。</source>
        <translation>460 module has no calibration parameters.</translation>
    </message>
    <message>
        <source>460标定记录格式异常。</source>
        <translation>460: calibration record format invalid.</translation>
    </message>
    <message>
        <source>460标定Flash读写异常。</source>
        <translation>460: calibration flash read/write error.</translation>
    </message>
    <message>
        <source>460当前使用备份区标定参数。</source>
        <translation>460 is using the calibration parameters of its backup area.</translation>
    </message>
    <message>
        <source>460标定备份区写入告警。</source>
        <translation>460: warning while writing the calibration backup area.</translation>
    </message>
    <message>
        <source>大拇指</source>
        <translation>Thumb</translation>
    </message>
    <message>
        <source>食指</source>
        <translation>Index finger</translation>
    </message>
    <message>
        <source>中指</source>
        <translation>Middle finger</translation>
    </message>
    <message>
        <source>无名指</source>
        <translation>Ring finger</translation>
    </message>
    <message>
        <source>小指</source>
        <translation>Little finger</translation>
    </message>
    <message>
        <source>小拇指</source>
        <translation>Little finger</translation>
    </message>
    <message>
        <source>小臂</source>
        <translation>Forearm</translation>
    </message>
    <message>
        <source>干扰</source>
        <translation>Interference</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>请输入密码：</source>
        <translation>Please enter the password:</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>暂时无法重启</source>
        <translation>Cannot restart now</translation>
    </message>
    <message>
        <source>请先完成当前标定、固件更新或设备操作，再重启软件。</source>
        <translation>Please finish the current calibration, firmware update or device operation before restarting.</translation>
    </message>
    <message>
        <source> · 出帧 %1/s</source>
        <translation> · frames out %1/s</translation>
    </message>
    <message>
        <source> · 积压丢 %1</source>
        <translation> · backlog dropped %1</translation>
    </message>
    <message>
        <source>回放中暂停</source>
        <translation>Paused during playback</translation>
    </message>
    <message>
        <source>已启用，等待小臂数据…</source>
        <translation>Enabled, waiting for forearm data…</translation>
    </message>
    <message>
        <source>已启用，等待采集数据…</source>
        <translation>Enabled, waiting for captured data…</translation>
    </message>
    <message>
        <source>触觉手套</source>
        <translation>Tactile gloves</translation>
    </message>
    <message>
        <source>无线模块电量</source>
        <translation>Battery</translation>
    </message>
    <message>
        <source>左手无线模块电量不足</source>
        <translation>Left wireless module battery low</translation>
    </message>
    <message>
        <source>右手无线模块电量不足</source>
        <translation>Right wireless module battery low</translation>
    </message>
    <message>
        <source>双手无线模块电量不足</source>
        <translation>Both wireless module batteries low</translation>
    </message>
    <message>
        <source>剩余电量为 %1%，可能影响数据采集。
建议充电后继续使用。</source>
        <translation>%1% battery left, which may affect data capture.
Please charge before continuing.</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>Tracker 源</source>
        <translation>Tracker source</translation>
    </message>
    <message>
        <source>SteamVR: 未连接</source>
        <translation>SteamVR: not connected</translation>
    </message>
    <message>
        <source>SteamVR: 已连接 | Tracker %1 台 | Standing | %2%3</source>
        <translation>SteamVR: connected | %1 trackers | Standing | %2%3</translation>
    </message>
    <message>
        <source> | 已设原点</source>
        <translation> | origin set</translation>
    </message>
    <message>
        <source>SteamVR: 未连接 | 等待 SteamVR…</source>
        <translation>SteamVR: not connected | waiting for SteamVR…</translation>
    </message>
    <message>
        <source>SteamVR: 未连接 | %1</source>
        <translation>SteamVR: not connected | %1</translation>
    </message>
    <message>
        <source>设备号</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>位置(cm)</source>
        <translation>Position (cm)</translation>
    </message>
    <message>
        <source>姿态角(°)</source>
        <translation>Angles (°)</translation>
    </message>
    <message>
        <source>序号/中文</source>
        <translation>Index / name</translation>
    </message>
    <message>
        <source>位置(m)</source>
        <translation>Position (m)</translation>
    </message>
    <message>
        <source>姿态四元数(wxyz)</source>
        <translation>Quaternion (wxyz)</translation>
    </message>
    <message>
        <source>飞点</source>
        <translation>Outlier</translation>
    </message>
    <message>
        <source>有效</source>
        <translation>Valid</translation>
    </message>
    <message>
        <source>原点位置选择</source>
        <translation>Set as origin</translation>
    </message>
    <message>
        <source>恢复初始化</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>手腕偏移(mm)</source>
        <translation>Wrist offset (mm)</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>点位显示</source>
        <translation>Show points</translation>
    </message>
    <message>
        <source>手与设备匹配</source>
        <translation>Match hands and trackers</translation>
    </message>
    <message>
        <source>手套状态</source>
        <translation>Glove state</translation>
    </message>
    <message>
        <source>加载 Tracker</source>
        <translation>Tracker</translation>
    </message>
    <message>
        <source>退出空间定位模式</source>
        <translation>Exit spatial positioning</translation>
    </message>
    <message>
        <source>PICO Tracker (UDP 接收)</source>
        <translation>PICO Tracker (UDP receive)</translation>
    </message>
    <message>
        <source>表格为全身关节位置与姿态，单位为米，四元数顺序为 wxyz。启用空间定位后刷新。</source>
        <translation>Whole-body joint positions and attitudes, in metres, quaternions in wxyz order. Refreshes once spatial positioning is on.</translation>
    </message>
    <message>
        <source>开始保存数据</source>
        <translation>Start saving data</translation>
    </message>
    <message>
        <source>请先在表格中选中一台 Tracker。</source>
        <translation>Select a tracker in the table first.</translation>
    </message>
    <message>
        <source>无法设定原点：设备未跟踪或位姿无效。</source>
        <translation>Cannot set the origin: the device is not tracked or its pose is invalid.</translation>
    </message>
    <message>
        <source>（未选择）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source> (未跟踪)</source>
        <translation> (not tracked)</translation>
    </message>
    <message>
        <source>节点%1</source>
        <translation>Node %1</translation>
    </message>
    <message>
        <source>请先获取信息：当前还没有获取到故障码，请先点击获取硬件信息。</source>
        <translation>Fetch the information first: no fault code has been read yet; click to get the hardware information.</translation>
    </message>
    <message>
        <source>该节点未连接（软件版本与SN均为0），无有效故障码。</source>
        <translation>This node is not connected (software version and serial number are 0); there is no valid fault code.</translation>
    </message>
    <message>
        <source>故障码：%1

%2</source>
        <translation>Fault code: %1

%2</translation>
    </message>
    <message>
        <source>

提示：SN不一致时，应确认对应460模块本地有标定参数，再按维护流程导入到4A0本地。</source>
        <translation>

Hint: when a serial number differs, make sure that 460 module holds calibration of its own, then import it into the 4A0 as the maintenance procedure describes.</translation>
    </message>
    <message>
        <source>检查中…</source>
        <translation>Checking…</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Download again</translation>
    </message>
    <message>
        <source>在线更新不可用</source>
        <translation>Online update unavailable</translation>
    </message>
    <message>
        <source>正在检查更新...</source>
        <translation>Checking for updates...</translation>
    </message>
    <message>
        <source>已是最新版本（当前 %1）</source>
        <translation>Up to date (running %1)</translation>
    </message>
    <message>
        <source>发现新版本 %1，点击“下载更新”在后台下载</source>
        <translation>Version %1 is available; click “Download update” to download it in the background</translation>
    </message>
    <message>
        <source>正在下载新版本 %1：%2%（%3 / %4）</source>
        <translation>Downloading version %1: %2% (%3 / %4)</translation>
    </message>
    <message>
        <source>新版本 %1 已下载并校验通过，点击“立即更新”静默安装并重启</source>
        <translation>Version %1 is downloaded and verified; click “Update now” to install it silently and restart</translation>
    </message>
    <message>
        <source>检查更新失败：%1</source>
        <translation>Update check failed: %1</translation>
    </message>
    <message>
        <source>新版本 %1 下载失败，可重试（%2）</source>
        <translation>Download of version %1 failed; you may retry (%2)</translation>
    </message>
    <message>
        <source>在线更新已在配置中禁用</source>
        <translation>Online update is disabled in the configuration</translation>
    </message>
    <message>
        <source>停止保存数据</source>
        <translation>Stop saving data</translation>
    </message>
    <message>
        <source>数据保存</source>
        <translation>Data saving</translation>
    </message>
    <message>
        <source>已开始写入（需已开启空间定位才会有帧）:
%1

解码: %2 字节文件头，之后每帧 %3 字节（小端）</source>
        <translation>Writing started (frames arrive only with spatial positioning on):
%1

Decoding: %2-byte file header, then %3 bytes per frame (little-endian)</translation>
    </message>
    <message>
        <source>标定引导</source>
        <translation>Calibration guide</translation>
    </message>
    <message>
        <source>缺少示意资源</source>
        <translation>Illustration missing</translation>
    </message>
    <message>
        <source>示例姿势</source>
        <translation>Example pose</translation>
    </message>
    <message>
        <source>有效帧采集</source>
        <translation>Valid frames captured</translation>
    </message>
    <message>
        <source>操作要点</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>×</source>
        <translation>×</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>采集中...</source>
        <translation>Capturing...</translation>
    </message>
    <message>
        <source>准备中...</source>
        <translation>Preparing...</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>采集中：</source>
        <translation>Capturing: </translation>
    </message>
    <message>
        <source>正在保存：</source>
        <translation>Saving: </translation>
    </message>
    <message>
        <source>开始计算</source>
        <translation>Start solving</translation>
    </message>
    <message>
        <source>正在计算</source>
        <translation>Solving</translation>
    </message>
    <message>
        <source>正在按当前手参数计算对指微调…</source>
        <translation>Fine-tuning the pinch with the current hand parameters…</translation>
    </message>
    <message>
        <source>(\d+)\s*秒</source>
        <translation>(\d+)\s*s\b</translation>
    </message>
    <message>
        <source>还剩</source>
        <translation>remaining</translation>
    </message>
    <message>
        <source>秒后开始</source>
        <translation>Starts in</translation>
    </message>
    <message>
        <source>无有效帧，不写 npz</source>
        <translation>No valid frames; no npz written</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <source>写入不完整 %1</source>
        <translation>Incomplete write: %1</translation>
    </message>
    <message>
        <source>commit 失败 %1</source>
        <translation>commit failed: %1</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>%1失败：%2</source>
        <translation>%1 failed: %2</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>标定库内部异常</source>
        <translation>Internal error in the calibration library</translation>
    </message>
    <message>
        <source>手掌/握拳标定</source>
        <translation>Palm/fist calibration</translation>
    </message>
    <message>
        <source>线圈朝向标定</source>
        <translation>Coil orientation calibration</translation>
    </message>
    <message>
        <source>四指标定</source>
        <translation>Four-finger calibration</translation>
    </message>
    <message>
        <source>拇指标定</source>
        <translation>Thumb calibration</translation>
    </message>
    <message>
        <source>对指标定</source>
        <translation>Pinch calibration</translation>
    </message>
    <message>
        <source>读取用户标定</source>
        <translation>Read user calibration</translation>
    </message>
    <message>
        <source>标定初始化失败，请重装本软件</source>
        <translation>Calibration could not start. Please reinstall the software.</translation>
    </message>
    <message>
        <source>无法启动标定计算</source>
        <translation>Cannot start the calibration solve</translation>
    </message>
    <message>
        <source>缺少标定所需文件，请先完成基础标定或检查安装包</source>
        <translation>Files needed for calibration are missing. Finish the basic calibration first or check the installation.</translation>
    </message>
    <message>
        <source>对指数据不完整，请重新采集四段对指</source>
        <translation>Pinch data is incomplete. Capture all four pinches again.</translation>
    </message>
    <message>
        <source>请先完成该手「左手/右手标定」，再做对指标定</source>
        <translation>Finish this hand&apos;s left/right hand calibration before the pinch calibration.</translation>
    </message>
    <message>
        <source>无法读取用户标定档案</source>
        <translation>Cannot read the user&apos;s calibration profile</translation>
    </message>
    <message>
        <source>保存标定结果失败：%1</source>
        <translation>Saving the calibration result failed: %1</translation>
    </message>
    <message>
        <source>保存标定结果失败</source>
        <translation>Saving the calibration result failed</translation>
    </message>
    <message>
        <source>标定结果为空</source>
        <translation>The calibration result is empty</translation>
    </message>
    <message>
        <source>保存标定档案失败</source>
        <translation>Saving the calibration profile failed</translation>
    </message>
    <message>
        <source>标定完成，参数已更新</source>
        <translation>Calibration done; parameters updated</translation>
    </message>
    <message>
        <source>对指标定完成，参数已更新</source>
        <translation>Pinch calibration done; parameters updated</translation>
    </message>
    <message>
        <source>等待平放、握拳采集完成…</source>
        <translation>Waiting for the flat-hand and fist captures…</translation>
    </message>
    <message>
        <source>正在计算手掌与握拳参数…</source>
        <translation>Solving palm and fist parameters…</translation>
    </message>
    <message>
        <source>手掌参数完成，等待重复握拳采集…</source>
        <translation>Palm parameters done; waiting for the repeated fist capture…</translation>
    </message>
    <message>
        <source>正在计算线圈朝向…</source>
        <translation>Solving coil orientations…</translation>
    </message>
    <message>
        <source>线圈朝向完成；正在算四指，并等待拇指采集…</source>
        <translation>Coil orientations done; solving the four fingers and waiting for the thumb capture…</translation>
    </message>
    <message>
        <source>正在计算四指长度…</source>
        <translation>Solving the four finger lengths…</translation>
    </message>
    <message>
        <source>手指参数完成，正在保存…</source>
        <translation>Finger parameters done; saving…</translation>
    </message>
    <message>
        <source>正在准备计算…</source>
        <translation>Preparing to solve…</translation>
    </message>
    <message>
        <source>正在计算手指长度与拇指…</source>
        <translation>Solving finger lengths and the thumb…</translation>
    </message>
    <message>
        <source>正在计算对指微调…</source>
        <translation>Solving the pinch fine-tuning…</translation>
    </message>
    <message>
        <source>正在保存标定结果…</source>
        <translation>Saving the calibration result…</translation>
    </message>
    <message>
        <source>正在保存对指参数…</source>
        <translation>Saving the pinch parameters…</translation>
    </message>
    <message>
        <source>%1已放平，四指朝前</source>
        <translation>%1 is flat, fingers pointing forward</translation>
    </message>
    <message>
        <source>%1放平：等待手背姿态</source>
        <translation>%1 flat: waiting for the back-of-hand pose</translation>
    </message>
    <message>
        <source>手背朝向已启用</source>
        <translation>Back-of-hand heading on</translation>
    </message>
    <message>
        <source>手背朝向已关闭</source>
        <translation>Back-of-hand heading off</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>PICO 空间定位：点线人=人体点线，模型人=机器人</source>
        <translation>PICO spatial tracking: stick figure = human skeleton, model = robot</translation>
    </message>
    <message>
        <source>已退出全身显示，恢复原手部显示</source>
        <translation>Left the full-body view; back to the hand view</translation>
    </message>
    <message>
        <source>[body_ik] %1</source>
        <translation>[body_ik] %1</translation>
    </message>
    <message>
        <source>无法创建: %1</source>
        <translation>Cannot create: %1</translation>
    </message>
    <message>
        <source>[body_ik_dump] 开始: %1</source>
        <translation>[body_ik_dump] started: %1</translation>
    </message>
    <message>
        <source>[body_ik_dump] 停止: %1 帧 → %2</source>
        <translation>[body_ik_dump] stopped: %1 frames → %2</translation>
    </message>
    <message>
        <source>[body_ik_dump] 写入失败: %1</source>
        <translation>[body_ik_dump] write failed: %1</translation>
    </message>
    <message>
        <source>出口设置: UDP=%1 路数=%2 %3 record=%4 fmt=%5 dir=%6</source>
        <translation>Output settings: UDP=%1 routes=%2 %3 record=%4 fmt=%5 dir=%6</translation>
    </message>
    <message>
        <source>(未设置)</source>
        <translation>(not set)</translation>
    </message>
    <message>
        <source>回放模式中无法录制</source>
        <translation>Cannot record during playback</translation>
    </message>
    <message>
        <source>运输栏录制: %1</source>
        <translation>Transport bar recording: %1</translation>
    </message>
    <message>
        <source>开</source>
        <translation>on</translation>
    </message>
    <message>
        <source>关</source>
        <translation>off</translation>
    </message>
    <message>
        <source>进入回放：串口保持连接，暂停 live 画面与 UDP</source>
        <translation>Playback: the serial port stays connected; live view and UDP are paused</translation>
    </message>
    <message>
        <source>已退出回放，恢复 live 画面与 UDP</source>
        <translation>Playback closed; live view and UDP resumed</translation>
    </message>
    <message>
        <source>已退出回放模式（画面保持最后一帧）</source>
        <translation>Playback closed (the view keeps the last frame)</translation>
    </message>
    <message>
        <source>无法写入标定档案: %1</source>
        <translation>Cannot write the calibration profile: %1</translation>
    </message>
    <message>
        <source>标定档案校验失败: %1</source>
        <translation>Calibration profile check failed: %1</translation>
    </message>
    <message>
        <source>标定档案读取失败: %1</source>
        <translation>Reading the calibration profile failed: %1</translation>
    </message>
    <message>
        <source>无法打开 %1</source>
        <translation>Cannot open %1</translation>
    </message>
    <message>
        <source>toml 为空</source>
        <translation>The toml is empty</translation>
    </message>
    <message>
        <source>无法加载默认标定</source>
        <translation>Cannot load the default calibration</translation>
    </message>
    <message>
        <source>尚未登录用户。请先登录，再连接设备。</source>
        <translation>No user is signed in. Sign in first, then connect the device.</translation>
    </message>
    <message>
        <source>当前正在回放录制数据。请先关闭回放，再连接设备。</source>
        <translation>A recording is playing back. Close playback first, then connect the device.</translation>
    </message>
    <message>
        <source>尚未选择设备端口。请检查 USB 连接，点击“刷新”并选择设备端口后重试。</source>
        <translation>No device port is selected. Check the USB connection, click &quot;Refresh&quot;, choose the device port and try again.</translation>
    </message>
    <message>
        <source>双手模式需要两个设备端口。请连接第二台设备并选择端口2，或切换为单手模式。</source>
        <translation>Two-hand mode needs two device ports. Connect the second device and choose port 2, or switch to one-hand mode.</translation>
    </message>
    <message>
        <source>两个设备选择了同一个端口（%1）。请为两台设备分别选择不同的串口。</source>
        <translation>Both devices use the same port (%1). Choose a different serial port for each device.</translation>
    </message>
    <message>
        <source>下载解耦参数...</source>
        <translation>Downloading decoupling parameters...</translation>
    </message>
    <message>
        <source>端口 %1 仍被上一次连接占用，暂时无法重新打开。请稍候重试；若一直无法释放，请关闭软件并重新插拔设备后再启动。</source>
        <translation>Port %1 is still held by the previous connection and cannot be opened yet. Try again shortly; if it stays busy, close the software, replug the device and start again.</translation>
    </message>
    <message>
        <source>初始化 Runtime/IK...</source>
        <translation>Initialising runtime/IK...</translation>
    </message>
    <message>
        <source>已识别手型：%1</source>
        <translation>Hand detected: %1</translation>
    </message>
    <message>
        <source>已识别手型：端口1=%1，端口2=%2</source>
        <translation>Hands detected: port 1=%1, port 2=%2</translation>
    </message>
    <message>
        <source>双手模式下，两台设备被识别为同一只手。请连接一只左手和一只右手；若只使用一只手，请切换为单手模式。</source>
        <translation>In two-hand mode both devices were detected as the same hand. Connect one left and one right glove; to use one hand only, switch to one-hand mode.</translation>
    </message>
    <message>
        <source>[err] 手型冲突：两台设备为同一只手，已停止会话</source>
        <translation>[err] Hand conflict: both devices are the same hand; session stopped</translation>
    </message>
    <message>
        <source>[err] %1</source>
        <translation>[err] %1</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>运行中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>标定已中断</source>
        <translation>Calibration interrupted</translation>
    </message>
    <message>
        <source>会话失败结束</source>
        <translation>Session ended with an error</translation>
    </message>
    <message>
        <source>会话结束</source>
        <translation>Session ended</translation>
    </message>
    <message>
        <source>[warn] %1 在停止会话期间被调用，已忽略</source>
        <translation>[warn] %1 called while the session was stopping; ignored</translation>
    </message>
    <message>
        <source>base 为空</source>
        <translation>base is empty</translation>
    </message>
    <message>
        <source>deg 为空</source>
        <translation>deg is empty</translation>
    </message>
    <message>
        <source>text 为空</source>
        <translation>text is empty</translation>
    </message>
    <message>
        <source>bones 为空</source>
        <translation>bones is empty</translation>
    </message>
    <message>
        <source>缺少 [base_calibration]</source>
        <translation>Missing [base_calibration]</translation>
    </message>
    <message>
        <source>缺少或无法解析 base_calibration.rot_rpy</source>
        <translation>base_calibration.rot_rpy is missing or invalid</translation>
    </message>
    <message>
        <source>缺少或无法解析 base_calibration.pos_xyz</source>
        <translation>base_calibration.pos_xyz is missing or invalid</translation>
    </message>
    <message>
        <source>缺少 [%1]</source>
        <translation>Missing [%1]</translation>
    </message>
    <message>
        <source>缺少 %1.%2</source>
        <translation>Missing %1.%2</translation>
    </message>
    <message>
        <source>缺少 [%1].along_bone_mm</source>
        <translation>Missing [%1].along_bone_mm</translation>
    </message>
    <message>
        <source>%1 远节(dip_to_tip)=%2 mm &lt; coil/pad along 下限 %3 mm</source>
        <translation>%1 distal segment (dip_to_tip)=%2 mm &lt; coil/pad along minimum %3 mm</translation>
    </message>
    <message>
        <source>%1 节长必须 &gt; 0</source>
        <translation>%1 must be longer than 0</translation>
    </message>
    <message>
        <source>无法改写 %1.%2</source>
        <translation>Cannot rewrite %1.%2</translation>
    </message>
    <message>
        <source>种子缺少 [%1]</source>
        <translation>The seed lacks [%1]</translation>
    </message>
    <message>
        <source>启动时未加载到骨长基准，无法应用</source>
        <translation>No bone-length baseline was loaded at start-up; cannot apply</translation>
    </message>
    <message>
        <source>请先登录用户</source>
        <translation>Sign in a user first</translation>
    </message>
    <message>
        <source>无法创建用户标定</source>
        <translation>Cannot create the user calibration</translation>
    </message>
    <message>
        <source>[骨长] 应用已拦截: %1</source>
        <translation>[bones] Apply blocked: %1</translation>
    </message>
    <message>
        <source>[骨长] 写标定档案失败: %1</source>
        <translation>[bones] Writing the calibration profile failed: %1</translation>
    </message>
    <message>
        <source>[骨长] 已写入 %1</source>
        <translation>[bones] Written: %1</translation>
    </message>
    <message>
        <source>tv_ik_create 失败，已回滚标定档案并保留旧 IK（远节过短/骨长不被模型接受等）</source>
        <translation>tv_ik_create failed; the calibration profile was rolled back and the old IK kept (distal segment too short, bone lengths the model rejects, …)</translation>
    </message>
    <message>
        <source>tv_ik_create 失败，保留旧 IK；回滚标定档案也失败，档案中已是新骨长: %1</source>
        <translation>tv_ik_create failed; old IK kept. Rolling back the profile also failed, so it holds the new bone lengths: %1</translation>
    </message>
    <message>
        <source>[骨长] %1</source>
        <translation>[bones] %1</translation>
    </message>
    <message>
        <source>[骨长] recreate IK 成功（%1）</source>
        <translation>[bones] IK recreated (%1)</translation>
    </message>
    <message>
        <source>[骨长] 该手未在跑，下次开流时会用新档案</source>
        <translation>[bones] This hand is not running; the new profile is used when it next streams</translation>
    </message>
    <message>
        <source>[骨长] 启动基准加载失败 (%1): %2</source>
        <translation>[bones] Loading the start-up baseline failed (%1): %2</translation>
    </message>
    <message>
        <source>左</source>
        <translation>left</translation>
    </message>
    <message>
        <source>右</source>
        <translation>right</translation>
    </message>
    <message>
        <source>[标定] 写档案失败: %1</source>
        <translation>[calib] Writing the profile failed: %1</translation>
    </message>
    <message>
        <source>[标定] 已恢复默认骨长和线圈 %1</source>
        <translation>[calib] Default bone lengths and coils restored: %1</translation>
    </message>
    <message>
        <source>tv_ik_create 失败，已回滚标定档案并保留旧 IK</source>
        <translation>tv_ik_create failed; the calibration profile was rolled back and the old IK kept</translation>
    </message>
    <message>
        <source>tv_ik_create 失败，保留旧 IK；回滚标定档案也失败，档案中已是默认值: %1</source>
        <translation>tv_ik_create failed; old IK kept. Rolling back the profile also failed, so it holds the defaults: %1</translation>
    </message>
    <message>
        <source>[标定] %1</source>
        <translation>[calib] %1</translation>
    </message>
    <message>
        <source>[标定] recreate IK 成功（%1）</source>
        <translation>[calib] IK recreated (%1)</translation>
    </message>
    <message>
        <source>[朝向] 写入用户档案失败：%1</source>
        <translation>[heading] Writing the user profile failed: %1</translation>
    </message>
    <message>
        <source>[err] 端口 %1 仍被未退出的旧会话占用，拒绝启动</source>
        <translation>[err] Port %1 is still held by an old session that has not ended; not starting</translation>
    </message>
    <message>
        <source>[warn] hand%1 stop 超时，端口 %2 标为占用直至线程退出</source>
        <translation>[warn] hand%1 stop timed out; port %2 stays busy until its thread ends</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>性能档</source>
        <translation>Performance</translation>
    </message>
    <message>
        <source>原始时间戳</source>
        <translation>Raw timestamps</translation>
    </message>
    <message>
        <source>左右手组帧（需两只 20002 手套 PPS 同步）</source>
        <translation>Pair left and right frames (two 20002 gloves with PPS sync)</translation>
    </message>
    <message>
        <source>时间戳设置</source>
        <translation>Timestamps</translation>
    </message>
    <message>
        <source>通道 %1</source>
        <translation>Channel %1</translation>
    </message>
    <message>
        <source>通道 %1 没有目标地址</source>
        <translation>Channel %1 has no target address</translation>
    </message>
    <message>
        <source>请勾选至少一路发送</source>
        <translation>Tick at least one channel</translation>
    </message>
    <message>
        <source>通道 %1 的端口无效，或与另一路重复</source>
        <translation>Channel %1 has an invalid port, or one another channel already uses</translation>
    </message>
    <message>
        <source>设备端口已关闭。请重新插拔设备，刷新端口列表后重试。</source>
        <translation>The device port is closed. Replug the device, refresh the port list and try again.</translation>
    </message>
    <message>
        <source>无法向设备发送命令。请检查 USB 连接，重新插拔设备后重试。
系统信息：%1</source>
        <translation>Cannot send a command to the device. Check the USB connection, replug the device and try again.
System message: %1</translation>
    </message>
    <message>
        <source>无法读取设备数据。请检查设备供电和 USB 连接，重新连接后重试。
系统信息：%1</source>
        <translation>Cannot read data from the device. Check its power and USB connection, reconnect and try again.
System message: %1</translation>
    </message>
    <message>
        <source>收到的设备数据校验失败（命令 0x%1）。请重新插拔设备；若反复出现，请更换 USB 线或接口后重试。</source>
        <translation>Device data failed its checksum (command 0x%1). Replug the device; if it keeps happening, try another USB cable or port.</translation>
    </message>
    <message>
        <source>收到的设备回复不完整或格式无效（命令 0x%1）。请重新连接设备；若仍然失败，请联系技术支持检查固件兼容性。</source>
        <translation>The device reply is incomplete or malformed (command 0x%1). Reconnect the device; if it still fails, ask support to check firmware compatibility.</translation>
    </message>
    <message>
        <source>设备未在 %1 秒内回复（命令 0x%2）。请检查设备供电、USB 连接和波特率；默认波特率为 921600。</source>
        <translation>The device did not reply within %1 s (command 0x%2). Check its power, the USB connection and the baud rate; the default is 921600.</translation>
    </message>
    <message>
        <source>系统错误代码：%1</source>
        <translation>System error code: %1</translation>
    </message>
    <message>
        <source>设备返回的参数格式或长度无效。请重新连接；若仍然失败，请联系技术支持检查设备参数和固件版本。</source>
        <translation>The device returned parameters of invalid format or length. Reconnect; if it still fails, ask support to check the device parameters and firmware version.</translation>
    </message>
    <message>
        <source>震动强度超出有效范围。</source>
        <translation>Vibration strength is out of range.</translation>
    </message>
    <message>
        <source>震动指令发送失败，请检查手套连接后重试。
系统信息：%1</source>
        <translation>Sending the vibration command failed. Check the glove connection and try again.
System message: %1</translation>
    </message>
    <message>
        <source>手套尚未连接或设备正忙，请连接手套并等待设备操作完成后重试。</source>
        <translation>The glove is not connected or is busy. Connect it, wait for the current operation to finish and try again.</translation>
    </message>
    <message>
        <source>停止震动指令发送失败，请检查设备连接。</source>
        <translation>Sending the stop-vibration command failed. Check the device connection.</translation>
    </message>
    <message>
        <source>设备拒绝读取出厂参数（设备状态码：%1）。请给设备重新上电后重试；若仍然失败，请将此状态码提供给技术支持。</source>
        <translation>The device refused to give its factory parameters (status code %1). Power-cycle the device and try again; if it still fails, give this code to support.</translation>
    </message>
    <message>
        <source>下载的参数校验失败，未保存这些数据。请重新插拔设备，或更换 USB 线后重试。</source>
        <translation>The downloaded parameters failed their check and were not saved. Replug the device or try another USB cable.</translation>
    </message>
    <message>
        <source>无法创建设备参数文件夹：%1
请检查磁盘空间和文件夹权限。若软件安装在 Program Files 中，可关闭软件后以管理员身份运行，或请管理员授予此文件夹写入权限。</source>
        <translation>Cannot create the device parameter folder: %1
Check the disk space and folder permissions. If the software is installed under Program Files, close it and run it as administrator, or ask an administrator to allow writing to this folder.</translation>
    </message>
    <message>
        <source>无法保存设备参数：当前用户没有此文件夹的写入权限。
文件：%1
请关闭软件，以管理员身份运行后重试，或请管理员为此文件夹授予写入权限。
系统信息：%2</source>
        <translation>Cannot save the device parameters: this user may not write to the folder.
File: %1
Close the software and run it as administrator, or ask an administrator to allow writing to this folder.
System message: %2</translation>
    </message>
    <message>
        <source>无法完整保存设备参数。
文件：%1
请检查磁盘剩余空间、文件是否被占用以及文件夹的写入权限，然后重试。
系统信息：%2</source>
        <translation>Could not save all device parameters.
File: %1
Check the free disk space, whether the file is in use, and the folder&apos;s write permission, then try again.
System message: %2</translation>
    </message>
    <message>
        <source>文件操作失败（错误代码 %1）。</source>
        <translation>File operation failed (error code %1).</translation>
    </message>
    <message>
        <source>串口尚未打开</source>
        <translation>The serial port is not open</translation>
    </message>
    <message>
        <source>参数缓存: %1</source>
        <translation>Parameter cache: %1</translation>
    </message>
    <message>
        <source>步骤1: 暂停数据流...</source>
        <translation>Step 1: pausing the data stream...</translation>
    </message>
    <message>
        <source>无法暂停设备数据流。请检查 USB 连接，重新插拔设备后重试。
系统信息：%1</source>
        <translation>Cannot pause the device&apos;s data stream. Check the USB connection, replug the device and try again.
System message: %1</translation>
    </message>
    <message>
        <source>步骤2: 查询版本/SN...</source>
        <translation>Step 2: reading version/SN...</translation>
    </message>
    <message>
        <source>读取设备信息失败（%1/%2）：%3</source>
        <translation>Reading device information failed (%1/%2): %3</translation>
    </message>
    <message>
        <source>无法读取设备信息。
%1</source>
        <translation>Cannot read the device information.
%1</translation>
    </message>
    <message>
        <source>设备返回的主板序列号为空，无法匹配出厂参数。请给设备重新上电；若仍然失败，请联系技术支持检查设备信息。</source>
        <translation>The device reported an empty main-board serial number, so no factory parameters match. Power-cycle the device; if it still fails, ask support to check the device information.</translation>
    </message>
    <message>
        <source>TX SN: %1 | 手型: %2</source>
        <translation>TX SN: %1 | hand: %2</translation>
    </message>
    <message>
        <source>步骤3: TX 命中缓存</source>
        <translation>Step 3: TX found in cache</translation>
    </message>
    <message>
        <source>设备尚未完成主板出厂磁标定，且本机没有缓存参数。请联系技术支持补全出厂参数后再连接。</source>
        <translation>The main board has no factory magnetic calibration yet and this computer has no cached parameters. Ask support to complete the factory parameters, then connect again.</translation>
    </message>
    <message>
        <source>步骤3: 下载 TX...</source>
        <translation>Step 3: downloading TX...</translation>
    </message>
    <message>
        <source>无法从设备读取主板（TX）出厂参数。
%1</source>
        <translation>Cannot read the main board (TX) factory parameters from the device.
%1</translation>
    </message>
    <message>
        <source>TX 已保存 (%1 bytes)</source>
        <translation>TX saved (%1 bytes)</translation>
    </message>
    <message>
        <source>通道%1 未连接</source>
        <translation>Channel %1 not connected</translation>
    </message>
    <message>
        <source>通道%1 RX 命中缓存</source>
        <translation>Channel %1 RX found in cache</translation>
    </message>
    <message>
        <source>通道 %1 没有出厂标定参数，也没有本机缓存。请联系技术支持补全此通道参数。</source>
        <translation>Channel %1 has no factory calibration and no local cache. Ask support to complete this channel&apos;s parameters.</translation>
    </message>
    <message>
        <source>通道%1 下载 RX...</source>
        <translation>Channel %1 downloading RX...</translation>
    </message>
    <message>
        <source>通道 %1 参数读取失败：%2</source>
        <translation>Reading channel %1 parameters failed: %2</translation>
    </message>
    <message>
        <source>通道%1 已保存 (%2 bytes)</source>
        <translation>Channel %1 saved (%2 bytes)</translation>
    </message>
    <message>
        <source>没有可用的手指或小臂（RX）参数，无法启动。请检查各模块连接。
%1</source>
        <translation>No finger or forearm (RX) parameters are available, so the session cannot start. Check each module&apos;s connection.
%1</translation>
    </message>
    <message>
        <source>解耦参数就绪，活动通道 %1/%2</source>
        <translation>Decoupling parameters ready, active channels %1/%2</translation>
    </message>
    <message>
        <source>尚未选择设备端口。请刷新端口列表并选择设备后重试。</source>
        <translation>No device port is selected. Refresh the port list, choose the device and try again.</translation>
    </message>
    <message>
        <source>端口：%1（波特率 %2）

%3</source>
        <translation>Port: %1 (baud rate %2)

%3</translation>
    </message>
    <message>
        <source>无法打开设备端口。请重新插拔设备并刷新端口列表；若仍然失败，请检查串口驱动。</source>
        <translation>Cannot open the device port. Replug the device and refresh the port list; if it still fails, check the serial driver.</translation>
    </message>
    <message>
        <source>所选端口不存在或设备已断开。请检查 USB 连接，刷新端口列表后重新选择设备端口。</source>
        <translation>The chosen port does not exist or the device was unplugged. Check the USB connection, refresh the port list and choose the device port again.</translation>
    </message>
    <message>
        <source>设备端口被其他程序占用，或当前用户没有访问权限。请关闭其他上位机、串口调试工具后重试；若仍然失败，请检查端口权限。</source>
        <translation>The device port is used by another program, or this user may not access it. Close other host or serial tools and try again; if it still fails, check the port permissions.</translation>
    </message>
    <message>
        <source>设备端口已被占用。请关闭其他上位机或串口调试工具后重试。</source>
        <translation>The device port is already in use. Close other host or serial tools and try again.</translation>
    </message>
    <message>
        <source>系统信息：%1（串口错误 %2，系统错误 %3）</source>
        <translation>System message: %1 (serial error %2, system error %3)</translation>
    </message>
    <message>
        <source>[%1] 已打开 %2 @%3</source>
        <translation>[%1] opened %2 @%3</translation>
    </message>
    <message>
        <source>[%1→%2] 参数就绪 active_rx=%3 手型=%4</source>
        <translation>[%1→%2] parameters ready active_rx=%3 hand=%4</translation>
    </message>
    <message>
        <source>设备已响应，但参数解算模块初始化失败。请检查下方信息；若模型文件缺失或损坏，请重新安装完整软件。
详细信息：%1</source>
        <translation>The device answered, but the parameter solver could not start. See the details below; if model files are missing or damaged, reinstall the full software.
Details: %1</translation>
    </message>
    <message>
        <source>设备已响应，但手部模型初始化失败。请将下方信息提供给技术支持，检查标定文件和算法库是否完整、匹配。
详细信息：%1</source>
        <translation>The device answered, but the hand model could not start. Give the details below to support so they can check the calibration files and solver libraries.
Details: %1</translation>
    </message>
    <message>
        <source>[%1] TAV_SKIP_IK=1 → 跳过 ikengine</source>
        <translation>[%1] TAV_SKIP_IK=1 → ikengine skipped</translation>
    </message>
    <message>
        <source>[%1] 已开流 AT+STREAM_MODE=10000 + AT+PC_STREAM=YES</source>
        <translation>[%1] streaming AT+STREAM_MODE=10000 + AT+PC_STREAM=YES</translation>
    </message>
    <message>
        <source>无法向设备发送启动指令。请检查 USB 连接，重新插拔设备后重试。
系统信息：%1</source>
        <translation>Cannot send the start command to the device. Check the USB connection, replug the device and try again.
System message: %1</translation>
    </message>
    <message>
        <source>设备信息输出参数为空</source>
        <translation>No output for the device information was given</translation>
    </message>
    <message>
        <source>[%1] 硬件信息查询开始</source>
        <translation>[%1] hardware information query started</translation>
    </message>
    <message>
        <source>[%1] 版本查询无回复，重试 %2/3</source>
        <translation>[%1] no reply to the version query, retry %2/3</translation>
    </message>
    <message>
        <source>设备无响应：版本查询超时</source>
        <translation>The device does not respond: version query timed out</translation>
    </message>
    <message>
        <source>[%1] 硬件信息查询成功</source>
        <translation>[%1] hardware information read</translation>
    </message>
    <message>
        <source>[%1] 硬件信息查询失败</source>
        <translation>[%1] hardware information query failed</translation>
    </message>
    <message>
        <source>首帧 frame=%1 tips_valid=%2%3%4%5%6 forearm=%7 ik=%8</source>
        <translation>First frame frame=%1 tips_valid=%2%3%4%5%6 forearm=%7 ik=%8</translation>
    </message>
    <message>
        <source>原始数据保存: %1</source>
        <translation>Raw data saving: %1</translation>
    </message>
    <message>
        <source>原始数据保存失败: %1</source>
        <translation>Saving raw data failed: %1</translation>
    </message>
    <message>
        <source>原始数据已保存: %1</source>
        <translation>Raw data saved: %1</translation>
    </message>
    <message>
        <source>原始数据写盘线程未在超时内退出</source>
        <translation>The raw-data writer thread did not end in time</translation>
    </message>
    <message>
        <source>mlp 模型目录不存在: %1</source>
        <translation>The mlp model folder does not exist: %1</translation>
    </message>
    <message>
        <source>rirovoz initialize 失败</source>
        <translation>rirovoz initialize failed</translation>
    </message>
    <message>
        <source>setMlpModelDirectory 失败: %1</source>
        <translation>setMlpModelDirectory failed: %1</translation>
    </message>
    <message>
        <source>MLP 模型目录: %1</source>
        <translation>MLP model folder: %1</translation>
    </message>
    <message>
        <source>rirovoz Runtime 已初始化</source>
        <translation>rirovoz runtime initialised</translation>
    </message>
    <message>
        <source>标定库缺少轴映射</source>
        <translation>The calibration library has no axis map</translation>
    </message>
    <message>
        <source>轴映射无效: %1</source>
        <translation>Invalid axis map: %1</translation>
    </message>
    <message>
        <source>AxisMap 已加载出厂轴映射</source>
        <translation>AxisMap: factory axis map loaded</translation>
    </message>
    <message>
        <source>无法加载手部标定：%1</source>
        <translation>Cannot load the hand calibration: %1</translation>
    </message>
    <message>
        <source>内置出厂标定</source>
        <translation>built-in factory calibration</translation>
    </message>
    <message>
        <source>ikengine 已创建</source>
        <translation>ikengine created</translation>
    </message>
    <message>
        <source>ikengine 已按当前标定重建</source>
        <translation>ikengine rebuilt with the current calibration</translation>
    </message>
    <message>
        <source>recreate IK 失败: tv_ik_create 失败（已保留旧 IK） path=%1</source>
        <translation>recreate IK failed: tv_ik_create failed (old IK kept) path=%1</translation>
    </message>
    <message>
        <source>（未找到用户标定）</source>
        <translation>(no user calibration found)</translation>
    </message>
    <message>
        <source>rirovoz 未初始化</source>
        <translation>rirovoz not initialised</translation>
    </message>
    <message>
        <source>未收到小臂数据，请检查小臂模块连接。</source>
        <translation>No forearm data received. Check the forearm module&apos;s connection.</translation>
    </message>
    <message>
        <source>标定失败，请将手掌贴桌放平后重试。</source>
        <translation>Calibration failed. Lay the palm flat on the table and try again.</translation>
    </message>
    <message>
        <source>相对小臂标定完成。当前运行库不支持小臂随动对齐。</source>
        <translation>Forearm-relative calibration done. This runtime does not support forearm follow alignment.</translation>
    </message>
    <message>
        <source>%1 %2 超过 1 秒没有数据。数据回来后核对版本。</source>
        <translation>%1 %2: no data for over 1 s. The version is checked when data returns.</translation>
    </message>
    <message>
        <source>%1 串口已断开。数据回来后核对版本。</source>
        <translation>%1: serial port disconnected. The version is checked when data returns.</translation>
    </message>
    <message>
        <source>%1 手型或序列号有变化，重新连接</source>
        <translation>%1: hand or serial number changed; reconnecting</translation>
    </message>
    <message>
        <source>重新连接失败。请按停止后再次开始。</source>
        <translation>Reconnecting failed. Press Stop, then Start again.</translation>
    </message>
    <message>
        <source>%1 已接上（%2）</source>
        <translation>%1 reconnected (%2)</translation>
    </message>
    <message>
        <source>%1 已接上 %2 ms（%3）</source>
        <translation>%1 reconnected after %2 ms (%3)</translation>
    </message>
    <message>
        <source>无法重新打开数据流。请检查 USB 连接。</source>
        <translation>Cannot reopen the data stream. Check the USB connection.</translation>
    </message>
    <message>
        <source>采集已停止</source>
        <translation>Capture stopped</translation>
    </message>
    <message>
        <source>串口已断开，请重新点击“开始”</source>
        <translation>The serial port was disconnected. Click &quot;Start&quot; again.</translation>
    </message>
    <message>
        <source>[%1] 手套断开</source>
        <translation>[%1] glove disconnected</translation>
    </message>
    <message>
        <source>头</source>
        <translation>Head</translation>
    </message>
    <message>
        <source>颈</source>
        <translation>Neck</translation>
    </message>
    <message>
        <source>胸</source>
        <translation>Chest</translation>
    </message>
    <message>
        <source>脊柱1</source>
        <translation>Spine 1</translation>
    </message>
    <message>
        <source>脊柱2</source>
        <translation>Spine 2</translation>
    </message>
    <message>
        <source>腰</source>
        <translation>Waist</translation>
    </message>
    <message>
        <source>左锁骨</source>
        <translation>Left clavicle</translation>
    </message>
    <message>
        <source>左肩</source>
        <translation>Left shoulder</translation>
    </message>
    <message>
        <source>左肘</source>
        <translation>Left elbow</translation>
    </message>
    <message>
        <source>左腕</source>
        <translation>Left wrist</translation>
    </message>
    <message>
        <source>左手掌</source>
        <translation>Left palm</translation>
    </message>
    <message>
        <source>左髋</source>
        <translation>Left hip</translation>
    </message>
    <message>
        <source>左膝</source>
        <translation>Left knee</translation>
    </message>
    <message>
        <source>左踝</source>
        <translation>Left ankle</translation>
    </message>
    <message>
        <source>左脚</source>
        <translation>Left foot</translation>
    </message>
    <message>
        <source>左拇指近</source>
        <translation>Left thumb proximal</translation>
    </message>
    <message>
        <source>左拇指中</source>
        <translation>Left thumb middle</translation>
    </message>
    <message>
        <source>左拇指远</source>
        <translation>Left thumb distal</translation>
    </message>
    <message>
        <source>左拇指端</source>
        <translation>Left thumb tip</translation>
    </message>
    <message>
        <source>左食指近</source>
        <translation>Left index proximal</translation>
    </message>
    <message>
        <source>左食指中</source>
        <translation>Left index middle</translation>
    </message>
    <message>
        <source>左食指远</source>
        <translation>Left index distal</translation>
    </message>
    <message>
        <source>左食指端</source>
        <translation>Left index tip</translation>
    </message>
    <message>
        <source>左中指近</source>
        <translation>Left middle proximal</translation>
    </message>
    <message>
        <source>左中指中</source>
        <translation>Left middle middle</translation>
    </message>
    <message>
        <source>左中指远</source>
        <translation>Left middle distal</translation>
    </message>
    <message>
        <source>左中指端</source>
        <translation>Left middle tip</translation>
    </message>
    <message>
        <source>左无名近</source>
        <translation>Left ring proximal</translation>
    </message>
    <message>
        <source>左无名中</source>
        <translation>Left ring middle</translation>
    </message>
    <message>
        <source>左无名远</source>
        <translation>Left ring distal</translation>
    </message>
    <message>
        <source>左无名端</source>
        <translation>Left ring tip</translation>
    </message>
    <message>
        <source>左小指近</source>
        <translation>Left little proximal</translation>
    </message>
    <message>
        <source>左小指中</source>
        <translation>Left little middle</translation>
    </message>
    <message>
        <source>左小指远</source>
        <translation>Left little distal</translation>
    </message>
    <message>
        <source>左小指端</source>
        <translation>Left little tip</translation>
    </message>
    <message>
        <source>右锁骨</source>
        <translation>Right clavicle</translation>
    </message>
    <message>
        <source>右肩</source>
        <translation>Right shoulder</translation>
    </message>
    <message>
        <source>右肘</source>
        <translation>Right elbow</translation>
    </message>
    <message>
        <source>右腕</source>
        <translation>Right wrist</translation>
    </message>
    <message>
        <source>右手掌</source>
        <translation>Right palm</translation>
    </message>
    <message>
        <source>右髋</source>
        <translation>Right hip</translation>
    </message>
    <message>
        <source>右膝</source>
        <translation>Right knee</translation>
    </message>
    <message>
        <source>右踝</source>
        <translation>Right ankle</translation>
    </message>
    <message>
        <source>右脚</source>
        <translation>Right foot</translation>
    </message>
    <message>
        <source>右拇指近</source>
        <translation>Right thumb proximal</translation>
    </message>
    <message>
        <source>右拇指中</source>
        <translation>Right thumb middle</translation>
    </message>
    <message>
        <source>右拇指远</source>
        <translation>Right thumb distal</translation>
    </message>
    <message>
        <source>右拇指端</source>
        <translation>Right thumb tip</translation>
    </message>
    <message>
        <source>右食指近</source>
        <translation>Right index proximal</translation>
    </message>
    <message>
        <source>右食指中</source>
        <translation>Right index middle</translation>
    </message>
    <message>
        <source>右食指远</source>
        <translation>Right index distal</translation>
    </message>
    <message>
        <source>右食指端</source>
        <translation>Right index tip</translation>
    </message>
    <message>
        <source>右中指近</source>
        <translation>Right middle proximal</translation>
    </message>
    <message>
        <source>右中指中</source>
        <translation>Right middle middle</translation>
    </message>
    <message>
        <source>右中指远</source>
        <translation>Right middle distal</translation>
    </message>
    <message>
        <source>右中指端</source>
        <translation>Right middle tip</translation>
    </message>
    <message>
        <source>右无名近</source>
        <translation>Right ring proximal</translation>
    </message>
    <message>
        <source>右无名中</source>
        <translation>Right ring middle</translation>
    </message>
    <message>
        <source>右无名远</source>
        <translation>Right ring distal</translation>
    </message>
    <message>
        <source>右无名端</source>
        <translation>Right ring tip</translation>
    </message>
    <message>
        <source>右小指近</source>
        <translation>Right little proximal</translation>
    </message>
    <message>
        <source>右小指中</source>
        <translation>Right little middle</translation>
    </message>
    <message>
        <source>右小指远</source>
        <translation>Right little distal</translation>
    </message>
    <message>
        <source>右小指端</source>
        <translation>Right little tip</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>录制失败：存储目录未设置</source>
        <translation>Recording failed: no storage folder is set</translation>
    </message>
    <message>
        <source>CSV 录制已开始: %1</source>
        <translation>CSV recording started: %1</translation>
    </message>
    <message>
        <source>CSV 录制结束 rows=%1 drops=%2 dir=%3</source>
        <translation>CSV recording ended rows=%1 drops=%2 dir=%3</translation>
    </message>
    <message>
        <source>CSV 写入失败，录制已停止: %1 (%2)</source>
        <translation>CSV write failed; recording stopped: %1 (%2)</translation>
    </message>
    <message>
        <source>BVH 录制失败：存储目录未设置</source>
        <translation>BVH recording failed: no storage folder is set</translation>
    </message>
    <message>
        <source>BVH 录制已开始: %1</source>
        <translation>BVH recording started: %1</translation>
    </message>
    <message>
        <source>BVH 录制失败: %1</source>
        <translation>BVH recording failed: %1</translation>
    </message>
    <message>
        <source>没有可用骨架帧</source>
        <translation>No skeleton frames available</translation>
    </message>
    <message>
        <source>无法写入 BVH: %1</source>
        <translation>Cannot write BVH: %1</translation>
    </message>
    <message>
        <source>BVH 录制结束 frames=%1 drops=%2 dir=%3</source>
        <translation>BVH recording ended frames=%1 drops=%2 dir=%3</translation>
    </message>
    <message>
        <source>会话目录不存在: %1</source>
        <translation>The session folder does not exist: %1</translation>
    </message>
    <message>
        <source>当前仅支持 CSV 回放，该目录是 BVH 会话:
%1</source>
        <translation>Only CSV sessions can be played back; this folder is a BVH session:
%1</translation>
    </message>
    <message>
        <source>当前仅支持 CSV 回放，该目录是 BVH 会话（缺少 joints_position.csv）:
%1</source>
        <translation>Only CSV sessions can be played back; this folder is a BVH session (no joints_position.csv):
%1</translation>
    </message>
    <message>
        <source>缺少必要文件 joints_position.csv:
%1</source>
        <translation>The required file joints_position.csv is missing:
%1</translation>
    </message>
    <message>
        <source>无法打开 joints_position.csv:
%1</source>
        <translation>Cannot open joints_position.csv:
%1</translation>
    </message>
    <message>
        <source>joints_position.csv 缺少表头或为空:
%1</source>
        <translation>joints_position.csv has no header or is empty:
%1</translation>
    </message>
    <message>
        <source>无法索引回放数据行（文件格式异常）:
%1</source>
        <translation>Cannot index the playback rows (unexpected file format):
%1</translation>
    </message>
    <message>
        <source>回放数据为空（0 帧）:
%1</source>
        <translation>The playback data is empty (0 frames):
%1</translation>
    </message>
    <message>
        <source>session.json 的 coord_frame 无法识别，无法回放该会话:
%1</source>
        <translation>The coord_frame in session.json is not recognised; this session cannot be played back:
%1</translation>
    </message>
    <message>
        <source>[playback] 已打开: %1 (%2 Hz, %3 帧)</source>
        <translation>[playback] opened: %1 (%2 Hz, %3 frames)</translation>
    </message>
    <message>
        <source>[playback] 到达末尾</source>
        <translation>[playback] reached the end</translation>
    </message>
    <message>
        <source>[playback] 无会话</source>
        <translation>[playback] no session</translation>
    </message>
    <message>
        <source>[playback] 无法重绕</source>
        <translation>[playback] cannot rewind</translation>
    </message>
    <message>
        <source>[playback] 播放</source>
        <translation>[playback] playing</translation>
    </message>
    <message>
        <source>[playback] 停止</source>
        <translation>[playback] stopped</translation>
    </message>
    <message>
        <source>[playback] 定位失败 index=%1</source>
        <translation>[playback] seek failed index=%1</translation>
    </message>
    <message>
        <source>UDP 发送: %1 路</source>
        <translation>UDP output: %1 route(s)</translation>
    </message>
    <message>
        <source>UDP 绑定失败: %1</source>
        <translation>UDP bind failed: %1</translation>
    </message>
    <message>
        <source>[warn] UDP 发送线程退出超时</source>
        <translation>[warn] The UDP sender thread did not end in time</translation>
    </message>
    <message>
        <source>录制: 关</source>
        <translation>Recording: off</translation>
    </message>
    <message>
        <source>找不到 openvr_api.dll（已试: %1）</source>
        <translation>openvr_api.dll not found (tried: %1)</translation>
    </message>
    <message>
        <source>未检测到 SteamVR 运行时，请先启动 SteamVR</source>
        <translation>No SteamVR runtime found. Start SteamVR first.</translation>
    </message>
    <message>
        <source>VR_Init 失败 (%1): %2</source>
        <translation>VR_Init failed (%1): %2</translation>
    </message>
    <message>
        <source>获取 IVRSystem 失败 (%1)</source>
        <translation>Getting IVRSystem failed (%1)</translation>
    </message>
    <message>
        <source>[openvr] 暂不可用（将每 2s 重试）: %1</source>
        <translation>[openvr] not available yet (retrying every 2 s): %1</translation>
    </message>
    <message>
        <source>[openvr] connected: %1</source>
        <translation>[openvr] connected: %1</translation>
    </message>
    <message>
        <source>位姿无效|</source>
        <translation>Pose invalid|</translation>
    </message>
    <message>
        <source>未初始化</source>
        <translation>Not initialised</translation>
    </message>
    <message>
        <source>校准中</source>
        <translation>Calibrating</translation>
    </message>
    <message>
        <source>校准出界</source>
        <translation>Calibration out of range</translation>
    </message>
    <message>
        <source>跟踪OK</source>
        <translation>Tracking OK</translation>
    </message>
    <message>
        <source>出界</source>
        <translation>Out of range</translation>
    </message>
    <message>
        <source>仅旋转</source>
        <translation>Rotation only</translation>
    </message>
    <message>
        <source>未知(%1)</source>
        <translation>Unknown (%1)</translation>
    </message>
    <message>
        <source>等待数据</source>
        <translation>Waiting for data</translation>
    </message>
    <message>
        <source>未跟踪</source>
        <translation>Not tracked</translation>
    </message>
    <message>
        <source>跟踪中</source>
        <translation>Tracking</translation>
    </message>
    <message>
        <source>UDP bind 失败(%1): %2</source>
        <translation>UDP bind failed (%1): %2</translation>
    </message>
    <message>
        <source>当前不是 PICO Tracker 源</source>
        <translation>The source is not PICO Tracker</translation>
    </message>
    <message>
        <source>[pico] 连接失败: %1</source>
        <translation>[pico] connection failed: %1</translation>
    </message>
    <message>
        <source>[pico] 等待数据包（最多 3s）… 端口 %1</source>
        <translation>[pico] waiting for packets (up to 3 s)… port %1</translation>
    </message>
    <message>
        <source>[pico] 已收到数据: 端口 %1</source>
        <translation>[pico] data received: port %1</translation>
    </message>
    <message>
        <source>3s 内未收到合法 Pico 数据包</source>
        <translation>No valid PICO packet within 3 s</translation>
    </message>
    <message>
        <source>[pico] UDP 监听已停止</source>
        <translation>[pico] UDP listening stopped</translation>
    </message>
    <message>
        <source>等待 Pico 数据包时监听已停止</source>
        <translation>Listening stopped while waiting for PICO packets</translation>
    </message>
    <message>
        <source>[pico] 忽略来自 %1 的数据包（只接收 %2）</source>
        <translation>[pico] ignoring packets from %1 (accepting only %2)</translation>
    </message>
    <message>
        <source>body IK 未配置</source>
        <translation>body IK is not configured</translation>
    </message>
    <message>
        <source>body IK 尚无结果</source>
        <translation>body IK has no result yet</translation>
    </message>
    <message>
        <source>body IK 创建失败: %1</source>
        <translation>Creating body IK failed: %1</translation>
    </message>
    <message>
        <source>读取460参数</source>
        <translation>Read 460 parameters</translation>
    </message>
    <message>
        <source>写入4A0 Flash</source>
        <translation>Write 4A0 flash</translation>
    </message>
    <message>
        <source>保存记录头</source>
        <translation>Save record header</translation>
    </message>
    <message>
        <source>未知阶段</source>
        <translation>Unknown stage</translation>
    </message>
    <message>
        <source>4A0本地参数已与460记录一致，无需重新导入</source>
        <translation>The 4A0&apos;s local parameters already match the 460 records; no re-import needed</translation>
    </message>
    <message>
        <source>退出透传模式失败</source>
        <translation>Leaving pass-through mode failed</translation>
    </message>
    <message>
        <source>发送重新导入指令失败</source>
        <translation>Sending the re-import command failed</translation>
    </message>
    <message>
        <source>4A0本地参数已是最新，无需重复导入</source>
        <translation>The 4A0&apos;s local parameters are up to date; no re-import needed</translation>
    </message>
    <message>
        <source>参数导入成功，部分模块没有标定参数（%1），已发送软重启，共导入%2条</source>
        <translation>Parameters imported; some modules have no calibration (%1). Soft restart sent; %2 record(s) imported</translation>
    </message>
    <message>
        <source>参数导入成功，已发送软重启，共导入%1条</source>
        <translation>Parameters imported. Soft restart sent; %1 record(s) imported</translation>
    </message>
    <message>
        <source>重新导入失败：4A0无应答（请确认主控固件支持该功能）</source>
        <translation>Re-import failed: no answer from the 4A0 (check that the main-board firmware supports it)</translation>
    </message>
    <message>
        <source>重新导入失败，模块 %1，阶段 %2，错误码 %3，内部状态 %4，重试 %5 次，剩余0x%6</source>
        <translation>Re-import failed: module %1, stage %2, error code %3, internal state %4, %5 retries, remaining 0x%6</translation>
    </message>
    <message>
        <source>停流提示：未收到AT+PC_STREAM=NO的OK，继续兼容旧固件停流流程</source>
        <translation>Stream-stop notice: no OK for AT+PC_STREAM=NO; continuing with the stop sequence for older firmware</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>Serial port not open</translation>
    </message>
    <message>
        <source>尝试发送空串口数据包</source>
        <translation>Tried to send an empty serial packet</translation>
    </message>
    <message>
        <source>串口发送失败：%1</source>
        <translation>Serial send failed: %1</translation>
    </message>
    <message>
        <source>串口写入超时：%1</source>
        <translation>Serial write timed out: %1</translation>
    </message>
    <message>
        <source>串口已重新打开：%1（%2）</source>
        <translation>Serial port reopened: %1 (%2)</translation>
    </message>
    <message>
        <source>串口打开失败：%1</source>
        <translation>Opening the serial port failed: %1</translation>
    </message>
    <message>
        <source>串口未连接，等待重新插拔 USB（插上后自动开始同步）</source>
        <translation>Serial port not connected; waiting for the USB cable to be replugged (sync starts when it is plugged in)</translation>
    </message>
    <message>
        <source>串口已断开，等待重新插拔 USB（插上后自动重新同步）</source>
        <translation>Serial port disconnected; waiting for the USB cable to be replugged (sync restarts when it is plugged in)</translation>
    </message>
    <message>
        <source>串口已恢复，立即重新同步 BootLoader</source>
        <translation>Serial port back; syncing with the BootLoader again</translation>
    </message>
    <message>
        <source>设备完全无回应，转入守候模式：请重新插拔 USB 供电，插上瞬间将自动重新同步（按停止可退出）</source>
        <translation>The device does not respond at all; waiting: replug the USB power and sync restarts the moment it is plugged in (press Stop to leave)</translation>
    </message>
    <message>
        <source>请选择串口并点击“连接串口”。</source>
        <translation>Choose a serial port and click &quot;Connect port&quot;.</translation>
    </message>
    <message>
        <source>无法打开串口 %1（%2）</source>
        <translation>Cannot open serial port %1 (%2)</translation>
    </message>
    <message>
        <source>升级串口已断开，请重新连接。</source>
        <translation>The upgrade serial port was disconnected. Please reconnect.</translation>
    </message>
    <message>
        <source>更新服务器地址无效，请检查更新配置。</source>
        <translation>The update server address is invalid. Check the update settings.</translation>
    </message>
    <message>
        <source>更新地址跳转到登录页面，服务器尚未开放免登录更新下载。</source>
        <translation>The update address leads to a sign-in page; the server does not offer downloads without signing in yet.</translation>
    </message>
    <message>
        <source>云端尚未提供当前平台的更新清单（HTTP 404）。</source>
        <translation>The server has no update manifest for this platform yet (HTTP 404).</translation>
    </message>
    <message>
        <source>服务器拒绝访问更新清单（HTTP %1），请联系维护人员。</source>
        <translation>The server refused access to the update manifest (HTTP %1). Please contact the maintainers.</translation>
    </message>
    <message>
        <source>无法连接更新服务器，请检查网络后重试（%1）。</source>
        <translation>Cannot reach the update server. Check the network and try again (%1).</translation>
    </message>
    <message>
        <source>连接更新服务器超时，请稍后重试。</source>
        <translation>Connecting to the update server timed out. Try again later.</translation>
    </message>
    <message>
        <source>更新服务器连接失败：%1</source>
        <translation>Connecting to the update server failed: %1</translation>
    </message>
    <message>
        <source>更新服务器响应异常（HTTP %1）。</source>
        <translation>Unexpected answer from the update server (HTTP %1).</translation>
    </message>
    <message>
        <source>服务器返回了网页，未提供有效的更新清单。</source>
        <translation>The server returned a web page instead of an update manifest.</translation>
    </message>
    <message>
        <source>更新清单格式错误：%1</source>
        <translation>The update manifest is malformed: %1</translation>
    </message>
    <message>
        <source>更新清单缺少有效的版本、安装包名称或 SHA256 校验值。</source>
        <translation>The update manifest lacks a valid version, installer name or SHA256 checksum.</translation>
    </message>
    <message>
        <source>云端更新包的平台不匹配（%1）。</source>
        <translation>The update package is for another platform (%1).</translation>
    </message>
    <message>
        <source>云端更新清单未指定有效的 Windows 安装包。</source>
        <translation>The update manifest names no valid Windows installer.</translation>
    </message>
    <message>
        <source>Tavelin 更新</source>
        <translation>Tavelin update</translation>
    </message>
    <message>
        <source>无法启动更新程序，请稍后重试。</source>
        <translation>Cannot start the updater. Try again later.</translation>
    </message>
    <message>
        <source>检测到新版本 %1（当前 %2），安装包已下载完成。
可在 帮助 → 关于 → 上位机版本 页点击“立即更新”进行安装。</source>
        <translation>Version %1 is available (you have %2) and has been downloaded.
To install it, click &quot;Update now&quot; on the Help → About → Software version page.</translation>
    </message>
    <message>
        <source>检测到新版本 %1（当前 %2）。
是否下载？下载在后台进行，不影响使用；进度可在 关于 → 上位机版本 页查看，下载完成后在该页点击“立即更新”。</source>
        <translation>Version %1 is available (you have %2).
Download it? It downloads in the background while you work; see the progress on the About → Software version page and click &quot;Update now&quot; there when it is done.</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>暂不</source>
        <translation>Not now</translation>
    </message>
    <message>
        <source>切换透传目标：%1（模式 %2）</source>
        <translation>Pass-through target: %1 (mode %2)</translation>
    </message>
    <message>
        <source>进入透传模式失败</source>
        <translation>Entering pass-through mode failed</translation>
    </message>
    <message>
        <source>正在停止 4A0 数据流（第 %1 轮）...</source>
        <translation>Stopping the 4A0 data stream (round %1)...</translation>
    </message>
    <message>
        <source>数据流已停止（800ms 无数据确认）</source>
        <translation>Data stream stopped (no data for 800 ms)</translation>
    </message>
    <message>
        <source>仍有数据上报，重试停止...</source>
        <translation>Data is still coming; stopping again...</translation>
    </message>
    <message>
        <source>升级任务正在运行</source>
        <translation>An upgrade is running</translation>
    </message>
    <message>
        <source>指尖升级必须选择 HC32F460 固件</source>
        <translation>A fingertip upgrade needs HC32F460 firmware</translation>
    </message>
    <message>
        <source>全部升级：正在停止数据流...</source>
        <translation>Upgrade all: stopping the data stream...</translation>
    </message>
    <message>
        <source>单个升级：正在停止数据流...</source>
        <translation>Single upgrade: stopping the data stream...</translation>
    </message>
    <message>
        <source>固件：%1，APP 数据 %2 字节</source>
        <translation>Firmware: %1, APP data %2 bytes</translation>
    </message>
    <message>
        <source>预期 240K CRC：0x%1</source>
        <translation>Expected 240K CRC: 0x%1</translation>
    </message>
    <message>
        <source>升级运行中，请先停止</source>
        <translation>An upgrade is running; stop it first</translation>
    </message>
    <message>
        <source>目标选择无效</source>
        <translation>Invalid target</translation>
    </message>
    <message>
        <source>正在查询 %1 版本...</source>
        <translation>Reading the %1 version...</translation>
    </message>
    <message>
        <source>版本获取成功</source>
        <translation>Version read</translation>
    </message>
    <message>
        <source>%1 APP 版本：%2</source>
        <translation>%1 APP version: %2</translation>
    </message>
    <message>
        <source>版本获取超时</source>
        <translation>Reading the version timed out</translation>
    </message>
    <message>
        <source>目标：%1，4A0 透传模式：%2</source>
        <translation>Target: %1, 4A0 pass-through mode: %2</translation>
    </message>
    <message>
        <source>指尖升级已开始</source>
        <translation>Fingertip upgrade started</translation>
    </message>
    <message>
        <source>数据流未停止，已取消升级</source>
        <translation>The data stream did not stop; upgrade cancelled</translation>
    </message>
    <message>
        <source>数据流未停止，已取消升级，请检查连接或固件状态</source>
        <translation>The data stream did not stop, so the upgrade was cancelled. Check the connection or the firmware state.</translation>
    </message>
    <message>
        <source>指尖升级完成</source>
        <translation>Fingertip upgrade finished</translation>
    </message>
    <message>
        <source>指尖升级已取消</source>
        <translation>Fingertip upgrade cancelled</translation>
    </message>
    <message>
        <source>指尖升级失败</source>
        <translation>Fingertip upgrade failed</translation>
    </message>
    <message>
        <source>全部升级开始</source>
        <translation>Upgrade all started</translation>
    </message>
    <message>
        <source>全部升级：探测在线指尖模块...</source>
        <translation>Upgrade all: finding online fingertip modules...</translation>
    </message>
    <message>
        <source>%1 在线，当前版本：%2</source>
        <translation>%1 online, version %2</translation>
    </message>
    <message>
        <source>%1 离线，跳过</source>
        <translation>%1 offline, skipped</translation>
    </message>
    <message>
        <source>全部升级：开始依次升级 %1 个在线模块</source>
        <translation>Upgrade all: upgrading %1 online module(s) one by one</translation>
    </message>
    <message>
        <source>全部升级：正在升级 %1（%2/%3）</source>
        <translation>Upgrade all: upgrading %1 (%2/%3)</translation>
    </message>
    <message>
        <source>%1升级成功，版本：%2</source>
        <translation>%1 upgraded, version %2</translation>
    </message>
    <message>
        <source>%1升级已取消</source>
        <translation>%1 upgrade cancelled</translation>
    </message>
    <message>
        <source>%1升级失败</source>
        <translation>%1 upgrade failed</translation>
    </message>
    <message>
        <source>全部升级：读回版本确认...</source>
        <translation>Upgrade all: reading the versions back...</translation>
    </message>
    <message>
        <source>%1 最终版本：%2</source>
        <translation>%1 final version: %2</translation>
    </message>
    <message>
        <source>%1 最终版本读回失败</source>
        <translation>%1: reading the final version failed</translation>
    </message>
    <message>
        <source>数据流未停止，已取消全部升级，请检查连接或固件状态</source>
        <translation>The data stream did not stop, so the whole upgrade was cancelled. Check the connection or the firmware state.</translation>
    </message>
    <message>
        <source>全部升级已取消</source>
        <translation>Upgrade all cancelled</translation>
    </message>
    <message>
        <source>全部升级：无在线指尖模块</source>
        <translation>Upgrade all: no fingertip module online</translation>
    </message>
    <message>
        <source>全部升级完成：成功 %1/%2</source>
        <translation>Upgrade all finished: %1/%2 succeeded</translation>
    </message>
    <message>
        <source>用户请求停止升级</source>
        <translation>Stop requested by the user</translation>
    </message>
    <message>
        <source>正在取消升级...</source>
        <translation>Cancelling the upgrade...</translation>
    </message>
    <message>
        <source>升级任务运行中，请先停止升级</source>
        <translation>An upgrade is running; stop it first</translation>
    </message>
    <message>
        <source>正在查询版本号...</source>
        <translation>Reading the version...</translation>
    </message>
    <message>
        <source>查询版本号成功</source>
        <translation>Version read</translation>
    </message>
    <message>
        <source>查询版本号超时</source>
        <translation>Reading the version timed out</translation>
    </message>
    <message>
        <source>升级任务已在运行中</source>
        <translation>An upgrade is already running</translation>
    </message>
    <message>
        <source>串口升级已开始</source>
        <translation>Serial upgrade started</translation>
    </message>
    <message>
        <source>固件包：%1</source>
        <translation>Firmware package: %1</translation>
    </message>
    <message>
        <source>检测到固件前缀 0x%1 字节，已从 APP 向量表处开始升级</source>
        <translation>Found a firmware prefix of 0x%1 bytes; upgrading from the APP vector table</translation>
    </message>
    <message>
        <source>本地计算的预期 CRC = 0x%1</source>
        <translation>Expected CRC computed here = 0x%1</translation>
    </message>
    <message>
        <source>正在停止串口升级</source>
        <translation>Stopping the serial upgrade</translation>
    </message>
    <message>
        <source>正在完成升级</source>
        <translation>Finishing the upgrade</translation>
    </message>
    <message>
        <source>串口升级完成</source>
        <translation>Serial upgrade finished</translation>
    </message>
    <message>
        <source>串口升级已取消</source>
        <translation>Serial upgrade cancelled</translation>
    </message>
    <message>
        <source>串口升级失败</source>
        <translation>Serial upgrade failed</translation>
    </message>
    <message>
        <source>升级已取消</source>
        <translation>Upgrade cancelled</translation>
    </message>
    <message>
        <source>升级完成</source>
        <translation>Upgrade finished</translation>
    </message>
    <message>
        <source>进入升级模式失败：设备无响应，请检查连接与供电后重试</source>
        <translation>Entering upgrade mode failed: the device does not respond. Check the connection and power, then try again.</translation>
    </message>
    <message>
        <source>进入升级模式失败</source>
        <translation>Entering upgrade mode failed</translation>
    </message>
    <message>
        <source>已进入升级模式</source>
        <translation>Upgrade mode entered</translation>
    </message>
    <message>
        <source>设备未就绪，正在重试...</source>
        <translation>Device not ready; retrying...</translation>
    </message>
    <message>
        <source>正在进入升级模式...</source>
        <translation>Entering upgrade mode...</translation>
    </message>
    <message>
        <source>正在等待设备响应...</source>
        <translation>Waiting for the device to respond...</translation>
    </message>
    <message>
        <source>打开固件文件失败</source>
        <translation>Opening the firmware file failed</translation>
    </message>
    <message>
        <source>正在擦除...</source>
        <translation>Erasing...</translation>
    </message>
    <message>
        <source>擦除失败，正在重试...</source>
        <translation>Erase failed; retrying...</translation>
    </message>
    <message>
        <source>正在写入固件...</source>
        <translation>Writing firmware...</translation>
    </message>
    <message>
        <source>固件文件不完整</source>
        <translation>The firmware file is incomplete</translation>
    </message>
    <message>
        <source>固件格式错误</source>
        <translation>Invalid firmware format</translation>
    </message>
    <message>
        <source>写入超时，升级失败</source>
        <translation>Write timed out; upgrade failed</translation>
    </message>
    <message>
        <source>正在重发数据...</source>
        <translation>Resending data...</translation>
    </message>
    <message>
        <source>正在校验固件...</source>
        <translation>Verifying firmware...</translation>
    </message>
    <message>
        <source>固件校验失败</source>
        <translation>Firmware verification failed</translation>
    </message>
    <message>
        <source>校验通过，正在保存固件并重启设备...</source>
        <translation>Verified; saving the firmware and restarting the device...</translation>
    </message>
    <message>
        <source>固件保存失败</source>
        <translation>Saving the firmware failed</translation>
    </message>
    <message>
        <source>设备重启后重新连接失败</source>
        <translation>Reconnecting after the device restart failed</translation>
    </message>
    <message>
        <source>设备重启后读取版本失败</source>
        <translation>Reading the version after the device restart failed</translation>
    </message>
    <message>
        <source>设备重启中，正在读取版本...</source>
        <translation>Device restarting; reading the version...</translation>
    </message>
    <message>
        <source>正在重新读取版本...</source>
        <translation>Reading the version again...</translation>
    </message>
    <message>
        <source>正在停止数据流...</source>
        <translation>Stopping the data stream...</translation>
    </message>
    <message>
        <source>固件文件不存在</source>
        <translation>The firmware file does not exist</translation>
    </message>
    <message>
        <source>请选择 .firmware 固件文件</source>
        <translation>Choose a .firmware file</translation>
    </message>
    <message>
        <source>固件文件无效或已损坏</source>
        <translation>The firmware file is invalid or damaged</translation>
    </message>
    <message>
        <source>无法读取固件文件</source>
        <translation>Cannot read the firmware file</translation>
    </message>
    <message>
        <source>固件文件为空</source>
        <translation>The firmware file is empty</translation>
    </message>
    <message>
        <source>已读取版本：%1</source>
        <translation>Version read: %1</translation>
    </message>
    <message>
        <source>停流提示</source>
        <translation>Stream-stop notice</translation>
    </message>
    <message>
        <source>升级模式</source>
        <translation>upgrade mode</translation>
    </message>
    <message>
        <source>总耗时</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>本机无法创建 OpenGL 3.3 画布，窗口内无法画手。左右栏仍可连设备。</source>
        <translation>This computer cannot create an OpenGL 3.3 canvas, so the hand cannot be drawn here. The side panels can still connect devices.</translation>
    </message>
    <message>
        <source>3D -- FPS · 数据 -- Hz</source>
        <translation>3D -- FPS · data -- Hz</translation>
    </message>
    <message>
        <source>3D %1 FPS · 数据 %2 Hz</source>
        <translation>3D %1 FPS · data %2 Hz</translation>
    </message>
    <message>
        <source>点击开始后显示 5 指原始小球轨迹</source>
        <translation>Click Start to show the raw tracks of the 5 fingers</translation>
    </message>
    <message>
        <source>点击开始后显示传感器模型</source>
        <translation>Click Start to show the sensor model</translation>
    </message>
    <message>
        <source>点击开始后显示手部解算结果</source>
        <translation>Click Start to show the solved hand</translation>
    </message>
    <message>
        <source>X轴</source>
        <translation>X axis</translation>
    </message>
    <message>
        <source>Y轴</source>
        <translation>Y axis</translation>
    </message>
    <message>
        <source>Z轴</source>
        <translation>Z axis</translation>
    </message>
    <message>
        <source>平放静止</source>
        <translation>Flat and still</translation>
    </message>
    <message>
        <source>手掌贴紧桌面，四指伸直并拢
拇指自然放松，手势保持平稳</source>
        <translation>Press the palm flat on the table, fingers straight and together
Relax the thumb and hold the pose steady</translation>
    </message>
    <message>
        <source>握拳静止</source>
        <translation>Fist and still</translation>
    </message>
    <message>
        <source>四指并拢深握，拇指自然放松
保持手势平稳</source>
        <translation>Close the four fingers into a deep fist, relax the thumb
Hold the pose steady</translation>
    </message>
    <message>
        <source>重复握拳</source>
        <translation>Repeated fist</translation>
    </message>
    <message>
        <source>四指并拢，交替进行深握与伸直（握拳需到位）
动作舒缓、幅度拉满
拇指自然放松</source>
        <translation>Fingers together, alternate a deep fist and straight fingers (close the fist fully)
Move slowly, through the full range
Relax the thumb</translation>
    </message>
    <message>
        <source>拇指伸展</source>
        <translation>Thumb stretch</translation>
    </message>
    <message>
        <source>四指伸直放松
拇指最大幅度反复伸展
动作舒缓、幅度拉满</source>
        <translation>Fingers straight and relaxed
Stretch the thumb repeatedly as far as it goes
Move slowly, through the full range</translation>
    </message>
    <message>
        <source>食指对指</source>
        <translation>Index pinch</translation>
    </message>
    <message>
        <source>拇指与食指指尖（指甲）轻轻接触
勿用力捏紧指腹，勿触碰后松开
其他手指放松，保持手势平稳</source>
        <translation>Touch the thumb and index fingertips (nails) lightly
Do not squeeze the pads or let go after touching
Relax the other fingers and hold the pose steady</translation>
    </message>
    <message>
        <source>中指对指</source>
        <translation>Middle pinch</translation>
    </message>
    <message>
        <source>拇指与中指指尖（指甲）轻轻接触
勿用力捏紧指腹，勿触碰后松开
其他手指放松，保持手势平稳</source>
        <translation>Touch the thumb and middle fingertips (nails) lightly
Do not squeeze the pads or let go after touching
Relax the other fingers and hold the pose steady</translation>
    </message>
    <message>
        <source>无名指对指</source>
        <translation>Ring pinch</translation>
    </message>
    <message>
        <source>拇指与无名指指尖（指甲）轻轻接触
四根手指伸直并尽量并拢
保持手掌平稳，拇指自然放松</source>
        <translation>Touch the thumb and ring fingertips (nails) lightly
Keep the four fingers straight and as close together as you can
Hold the palm steady and relax the thumb</translation>
    </message>
    <message>
        <source>小拇指对指</source>
        <translation>Little finger pinch</translation>
    </message>
    <message>
        <source>拇指与小拇指指尖（指甲）轻轻接触
四根手指伸直并尽量并拢
保持手掌平稳，拇指自然放松</source>
        <translation>Touch the thumb and little fingertips (nails) lightly
Keep the four fingers straight and as close together as you can
Hold the palm steady and relax the thumb</translation>
    </message>
    <message>
        <source>请先开流该手，再开始标定</source>
        <translation>Start streaming this hand before calibrating</translation>
    </message>
    <message>
        <source>内部错误：未设置采集动作</source>
        <translation>Internal error: no capture step set</translation>
    </message>
    <message>
        <source>准备：%1 — %2 秒后开始</source>
        <translation>Prepare: %1 — Starts in %2 s</translation>
    </message>
    <message>
        <source>准备：%1 — 还剩 %2 秒</source>
        <translation>Prepare: %1 — %2 s remaining</translation>
    </message>
    <message>
        <source>采集中：%1 — 请保持不动</source>
        <translation>Capturing: %1 — hold still</translation>
    </message>
    <message>
        <source>采集中：%1 — 还剩 %2 秒</source>
        <translation>Capturing: %1 — %2 s remaining</translation>
    </message>
    <message>
        <source>继续保持握拳，四指并拢
倒计时结束后开始反复张开与握拳
倒计时结束前不要张开手掌或甩动手臂</source>
        <translation>Keep the fist, fingers together
When the countdown ends, open and close the hand repeatedly
Do not open the hand or swing the arm before the countdown ends</translation>
    </message>
    <message>
        <source>[ 步骤 %1/%2 ] %3标定</source>
        <translation>[ Step %1/%2 ] %3 calibration</translation>
    </message>
    <message>
        <source>标定中断：该手已停流。请重新开流后再点标定。</source>
        <translation>Calibration stopped: this hand stopped streaming. Start streaming again, then calibrate.</translation>
    </message>
    <message>
        <source>标定中断：无法开始采集，请重试。</source>
        <translation>Calibration stopped: capture could not start. Please try again.</translation>
    </message>
    <message>
        <source>标定中断：模块到指尖标定失败（%1）。平放静止时请贴紧桌面、完全停住。</source>
        <translation>Calibration stopped: module-to-fingertip calibration failed (%1). Keep the hand flat on the table and completely still.</translation>
    </message>
    <message>
        <source>未静止或无磁数据</source>
        <translation>not still, or no magnetic data</translation>
    </message>
    <message>
        <source>开始采集：%1（保持不动。手型认最后 60 帧，模块到指尖要采满 %2 帧）</source>
        <translation>Capturing: %1 (hold still; the hand shape uses the last 60 frames, module-to-fingertip needs %2 frames)</translation>
    </message>
    <message>
        <source>开始采集：%1（保持不动，凑够 60 帧即结束）</source>
        <translation>Capturing: %1 (hold still; ends after 60 frames)</translation>
    </message>
    <message>
        <source>开始采集：%1（共 %2 秒）</source>
        <translation>Capturing: %1 (%2 s in all)</translation>
    </message>
    <message>
        <source>这一段没保持住，重新采集：%1 — %2 秒后开始</source>
        <translation>The pose was not held; capturing again: %1 — Starts in %2 s</translation>
    </message>
    <message>
        <source>重录：%1</source>
        <translation>Retake: %1</translation>
    </message>
    <message>
        <source>标定中断：【%1】8 秒内没有稳定下来。请保持姿势后重新点标定。</source>
        <translation>Calibration stopped: [%1] did not settle within 8 s. Hold the pose and calibrate again.</translation>
    </message>
    <message>
        <source>标定中断：采集数据过多溢出。请保持姿势后重新点标定。</source>
        <translation>Calibration stopped: too much data was captured. Hold the pose and calibrate again.</translation>
    </message>
    <message>
        <source>标定中断：【%1】有效数据太少。手套信号不稳，或采集结束前动作就停了。请信号稳定后重新点标定，按图把这一步做满。</source>
        <translation>Calibration stopped: [%1] has too little valid data. The glove signal was unstable, or the movement stopped before the capture ended. Calibrate again once the signal is steady, and do the whole step as shown.</translation>
    </message>
    <message>
        <source>正在保存：%1…</source>
        <translation>Saving: %1…</translation>
    </message>
    <message>
        <source>标定中断：保存采集数据失败。</source>
        <translation>Calibration stopped: the captured data could not be saved.</translation>
    </message>
    <message>
        <source>已完成：%1</source>
        <translation>Done: %1</translation>
    </message>
    <message>
        <source>采集完成，正在收尾计算…</source>
        <translation>Capture complete; solving the last part…</translation>
    </message>
    <message>
        <source>采集完成，计算收尾中</source>
        <translation>Capture complete; solving the last part</translation>
    </message>
    <message>
        <source>四段对指采集完成，开始计算…</source>
        <translation>All four pinches captured; start solving…</translation>
    </message>
    <message>
        <source>对指采集完成，开始计算</source>
        <translation>Pinch capture complete; start solving</translation>
    </message>
    <message>
        <source>内部错误：无采集步骤</source>
        <translation>Internal error: no capture steps</translation>
    </message>
    <message>
        <source>标定进行中，请等待完成或先取消</source>
        <translation>A calibration is running; wait for it to finish or cancel it first</translation>
    </message>
    <message>
        <source>无法创建标定数据目录</source>
        <translation>Cannot create the calibration data folder</translation>
    </message>
    <message>
        <source>开始%1基础标定：边采集边计算</source>
        <translation>Starting %1 basic calibration: solving while capturing</translation>
    </message>
    <message>
        <source>无法启动计算，请重试</source>
        <translation>Cannot start the computation, please try again</translation>
    </message>
    <message>
        <source>开始%1对指标定：先采齐四段对指，再按当前用户档案计算</source>
        <translation>Starting %1 pinch calibration: capture all four pinches, then solve from the current user profile</translation>
    </message>
    <message>
        <source>对指四段不齐，无法开始计算</source>
        <translation>Not all four pinches are there; cannot start solving</translation>
    </message>
    <message>
        <source>无法启动对指计算，请重试</source>
        <translation>Cannot start the pinch solve, please try again</translation>
    </message>
    <message>
        <source>参数已保存，但实时手模型未刷新成功，请重新开流该手</source>
        <translation>Parameters saved, but the live hand model was not refreshed; restart streaming for this hand</translation>
    </message>
    <message>
        <source>手模型已按新参数刷新</source>
        <translation>Hand model refreshed with the new parameters</translation>
    </message>
    <message>
        <source>参数已保存；下次开流将自动使用</source>
        <translation>Parameters saved; they are used from the next stream</translation>
    </message>
    <message>
        <source>已请求取消标定</source>
        <translation>Calibration cancel requested</translation>
    </message>
    <message>
        <source>对指标定已取消</source>
        <translation>Pinch calibration cancelled</translation>
    </message>
    <message>
        <source>标定已中断：手套断开。请重新插好后，再做一次标定。</source>
        <translation>Calibration stopped: the glove disconnected. Plug it in again, then calibrate again.</translation>
    </message>
    <message>
        <source>正在标定，请保持不动…</source>
        <translation>Calibrating, please hold still…</translation>
    </message>
    <message>
        <source>请等待小臂标定完成。</source>
        <translation>Wait for the forearm calibration to finish.</translation>
    </message>
    <message>
        <source>streamingStarted → 状态=运行中</source>
        <translation>streamingStarted → status=running</translation>
    </message>
    <message>
        <source>请先启用震动模块。</source>
        <translation>Enable the vibration module first.</translation>
    </message>
    <message>
        <source>对应手套尚未连接，请先在“运行”中连接手套。</source>
        <translation>That glove is not connected; connect it under “Run” first.</translation>
    </message>
    <message>
        <source>震动强度必须介于 0% 和 100% 之间。</source>
        <translation>Vibration strength must be between 0% and 100%.</translation>
    </message>
    <message>
        <source>设备未及时处理震动指令，请等待当前设备操作完成后重试。</source>
        <translation>The device did not handle the vibration command in time; wait for the current device operation to finish and try again.</translation>
    </message>
    <message>
        <source>停止震动指令已发送。</source>
        <translation>Stop-vibration command sent.</translation>
    </message>
    <message>
        <source>震动指令已发送。</source>
        <translation>Vibration command sent.</translation>
    </message>
    <message>
        <source>震动 · %1：%2</source>
        <translation>Vibration · %1: %2</translation>
    </message>
    <message>
        <source>已登录用户</source>
        <translation>Signed-in user</translation>
    </message>
    <message>
        <source>已退出登录</source>
        <translation>Signed out</translation>
    </message>
    <message>
        <source>请先登录</source>
        <translation>Please sign in first</translation>
    </message>
    <message>
        <source>登录失败</source>
        <translation>Sign-in failed</translation>
    </message>
    <message>
        <source>已登录：</source>
        <translation>Signed in: </translation>
    </message>
    <message>
        <source>用户配置</source>
        <translation>User settings</translation>
    </message>
    <message>
        <source>设备连接</source>
        <translation>Device connection</translation>
    </message>
    <message>
        <source>运行日志</source>
        <translation>Run log</translation>
    </message>
    <message>
        <source>手指长度</source>
        <translation>Finger lengths</translation>
    </message>
    <message>
        <source>太少</source>
        <translation>too few</translation>
    </message>
    <message>
        <source>溢出</source>
        <translation>overflow</translation>
    </message>
    <message>
        <source>已更新</source>
        <translation>updated</translation>
    </message>
    <message>
        <source>已刷新</source>
        <translation>refreshed</translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>saved</translation>
    </message>
    <message>
        <source>准备：</source>
        <translation>Prepare: </translation>
    </message>
    <message>
        <source>开始采集：</source>
        <translation>Capture started: </translation>
    </message>
    <message>
        <source>已完成：</source>
        <translation>Done: </translation>
    </message>
    <message>
        <source>正在保存</source>
        <translation>saving</translation>
    </message>
    <message>
        <source>收尾</source>
        <translation>finishing</translation>
    </message>
    <message>
        <source>准备计算</source>
        <translation>preparing to compute</translation>
    </message>
    <message>
        <source>左手标定</source>
        <translation>Left hand calibration</translation>
    </message>
    <message>
        <source>右手标定</source>
        <translation>Right hand calibration</translation>
    </message>
    <message>
        <source>左手对指标定</source>
        <translation>Left pinch calibration</translation>
    </message>
    <message>
        <source>右手对指标定</source>
        <translation>Right pinch calibration</translation>
    </message>
    <message>
        <source>基础</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>捏合</source>
        <translation>Pinch</translation>
    </message>
    <message>
        <source>近</source>
        <translation>Prox.</translation>
    </message>
    <message>
        <source>中节</source>
        <translation>Mid</translation>
    </message>
    <message>
        <source>远</source>
        <translation>Dist.</translation>
    </message>
    <message>
        <source>手掌和小臂贴桌放平，手腕伸直，保持不动。</source>
        <translation>Lay palm and forearm flat on the table, wrist straight, and hold still.</translation>
    </message>
    <message>
        <source>点线手</source>
        <translation>Dot-line hand</translation>
    </message>
    <message>
        <source>骨骼手</source>
        <translation>Bone hand</translation>
    </message>
    <message>
        <source>胶囊手</source>
        <translation>Capsule hand</translation>
    </message>
    <message>
        <source>点线人</source>
        <translation>Dot-line body</translation>
    </message>
    <message>
        <source>模型人</source>
        <translation>Model body</translation>
    </message>
    <message>
        <source>质感</source>
        <translation>Textured</translation>
    </message>
    <message>
        <source>简单</source>
        <translation>Simple</translation>
    </message>
    <message>
        <source>展示模式</source>
        <translation>Display mode</translation>
    </message>
    <message>
        <source>展示轨迹</source>
        <translation>Show trajectory</translation>
    </message>
    <message>
        <source>胶囊手粗细调节</source>
        <translation>Capsule finger thickness</translation>
    </message>
    <message>
        <source>姿态跟随</source>
        <translation>Attitude following</translation>
    </message>
    <message>
        <source>手背朝向</source>
        <translation>Hand-back orientation</translation>
    </message>
    <message>
        <source>左手放平</source>
        <translation>Left hand flat</translation>
    </message>
    <message>
        <source>右手放平</source>
        <translation>Right hand flat</translation>
    </message>
    <message>
        <source>左手航向</source>
        <translation>Left heading</translation>
    </message>
    <message>
        <source>右手航向</source>
        <translation>Right heading</translation>
    </message>
    <message>
        <source>相对小臂</source>
        <translation>Relative to forearm</translation>
    </message>
    <message>
        <source>以小臂为参考，显示手腕的转动。</source>
        <translation>Show the wrist&apos;s rotation relative to the forearm.</translation>
    </message>
    <message>
        <source>小臂随动</source>
        <translation>Forearm follows</translation>
    </message>
    <message>
        <source>放平标定成功后，画面中的小臂跟随真实小臂转动，手腕仍相对小臂转动。</source>
        <translation>After a successful flat calibration the displayed forearm turns with the real forearm; the wrist still turns relative to it.</translation>
    </message>
    <message>
        <source>解算配置</source>
        <translation>Solver configuration</translation>
    </message>
    <message>
        <source>捏合优化</source>
        <translation>Pinch optimisation</translation>
    </message>
    <message>
        <source>抗磁干扰</source>
        <translation>Magnetic interference protection</translation>
    </message>
    <message>
        <source>减轻旁边磁铁、电机对手部动作的影响。</source>
        <translation>Reduces the effect of nearby magnets and motors on hand motion.</translation>
    </message>
    <message>
        <source>PICO空间定位</source>
        <translation>PICO spatial positioning</translation>
    </message>
    <message>
        <source>指尖 IMU</source>
        <translation>Fingertip IMU</translation>
    </message>
    <message>
        <source>线圈位置 (mm)</source>
        <translation>Coil positions (mm)</translation>
    </message>
    <message>
        <source>线圈姿态 (deg)</source>
        <translation>Coil attitudes (deg)</translation>
    </message>
    <message>
        <source>关节位置 (mm)</source>
        <translation>Joint positions (mm)</translation>
    </message>
    <message>
        <source>关节姿态 (deg)</source>
        <translation>Joint attitudes (deg)</translation>
    </message>
    <message>
        <source>磁源位姿 (mm)</source>
        <translation>Source pose (mm)</translation>
    </message>
    <message>
        <source>磁干扰状态</source>
        <translation>Magnetic interference</translation>
    </message>
    <message>
        <source>拇指 CMC</source>
        <translation>Thumb CMC</translation>
    </message>
    <message>
        <source>拇指 MCP</source>
        <translation>Thumb MCP</translation>
    </message>
    <message>
        <source>拇指 IP</source>
        <translation>Thumb IP</translation>
    </message>
    <message>
        <source>拇指 TIP</source>
        <translation>Thumb TIP</translation>
    </message>
    <message>
        <source>食指 MCP</source>
        <translation>Index MCP</translation>
    </message>
    <message>
        <source>食指 PIP</source>
        <translation>Index PIP</translation>
    </message>
    <message>
        <source>食指 DIP</source>
        <translation>Index DIP</translation>
    </message>
    <message>
        <source>食指 TIP</source>
        <translation>Index TIP</translation>
    </message>
    <message>
        <source>中指 MCP</source>
        <translation>Middle MCP</translation>
    </message>
    <message>
        <source>中指 PIP</source>
        <translation>Middle PIP</translation>
    </message>
    <message>
        <source>中指 DIP</source>
        <translation>Middle DIP</translation>
    </message>
    <message>
        <source>中指 TIP</source>
        <translation>Middle TIP</translation>
    </message>
    <message>
        <source>无名指 MCP</source>
        <translation>Ring MCP</translation>
    </message>
    <message>
        <source>无名指 PIP</source>
        <translation>Ring PIP</translation>
    </message>
    <message>
        <source>无名指 DIP</source>
        <translation>Ring DIP</translation>
    </message>
    <message>
        <source>无名指 TIP</source>
        <translation>Ring TIP</translation>
    </message>
    <message>
        <source>小指 MCP</source>
        <translation>Little MCP</translation>
    </message>
    <message>
        <source>小指 PIP</source>
        <translation>Little PIP</translation>
    </message>
    <message>
        <source>小指 DIP</source>
        <translation>Little DIP</translation>
    </message>
    <message>
        <source>小指 TIP</source>
        <translation>Little TIP</translation>
    </message>
    <message>
        <source>部位</source>
        <translation>Part</translation>
    </message>
    <message>
        <source>关节</source>
        <translation>Joint</translation>
    </message>
    <message>
        <source>屈伸</source>
        <translation>Flex</translation>
    </message>
    <message>
        <source>外展</source>
        <translation>Abd</translation>
    </message>
    <message>
        <source>扭转</source>
        <translation>Twist</translation>
    </message>
    <message>
        <source>陀螺</source>
        <translation>Gyro</translation>
    </message>
    <message>
        <source>加速度</source>
        <translation>Acc</translation>
    </message>
    <message>
        <source>状态: 空闲</source>
        <translation>Status: idle</translation>
    </message>
    <message>
        <source>选择回放文件</source>
        <translation>Choose recording</translation>
    </message>
    <message>
        <source>打开以前录好的文件夹，重新播放。</source>
        <translation>Open a folder recorded earlier and play it again.</translation>
    </message>
    <message>
        <source>退出回放模式</source>
        <translation>Leave playback</translation>
    </message>
    <message>
        <source>退出回放。设备还连着的话，回到实时画面。</source>
        <translation>Leave playback. With a device still connected, the live view returns.</translation>
    </message>
    <message>
        <source>第几帧 / 一共多少帧</source>
        <translation>Current frame / total frames</translation>
    </message>
    <message>
        <source>现在的时间 / 总时长</source>
        <translation>Current time / total duration</translation>
    </message>
    <message>
        <source>拖动这里快进或后退</source>
        <translation>Drag here to move forward or back</translation>
    </message>
    <message>
        <source>跳到开头</source>
        <translation>Jump to the start</translation>
    </message>
    <message>
        <source>上一帧</source>
        <translation>Previous frame</translation>
    </message>
    <message>
        <source>下一帧</source>
        <translation>Next frame</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>开始录制</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>状态: 录制中</source>
        <translation>Status: recording</translation>
    </message>
    <message>
        <source>状态: 回放中</source>
        <translation>Status: playing back</translation>
    </message>
    <message>
        <source>状态: 回放结束</source>
        <translation>Status: playback finished</translation>
    </message>
    <message>
        <source>状态: 回放暂停</source>
        <translation>Status: playback paused</translation>
    </message>
    <message>
        <source>状态: 已加载回放文件</source>
        <translation>Status: recording loaded</translation>
    </message>
    <message>
        <source>运行</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>标定</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>扩展</source>
        <translation>Extras</translation>
    </message>
    <message>
        <source>管理用户</source>
        <translation>Manage users</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>请先新增用户</source>
        <translation>Add a user first</translation>
    </message>
    <message>
        <source>检测并连接设备</source>
        <translation>Detect and connect devices</translation>
    </message>
    <message>
        <source>未连接设备</source>
        <translation>No device connected</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>运行信息将在这里显示</source>
        <translation>Run messages appear here</translation>
    </message>
    <message>
        <source>串口：%1 个</source>
        <translation>Ports: %1</translation>
    </message>
    <message>
        <source>开始标定</source>
        <translation>Start calibration</translation>
    </message>
    <message>
        <source>对指标定要先做完该手基础标定。</source>
        <translation>Pinch calibration needs the hand&apos;s basic calibration first.</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>未开始</source>
        <translation>Not started</translation>
    </message>
    <message>
        <source>显示引导</source>
        <translation>Show guide</translation>
    </message>
    <message>
        <source>取消标定</source>
        <translation>Cancel calibration</translation>
    </message>
    <message>
        <source>手指长度（毫米，近节/中节/远节）</source>
        <translation>Finger lengths (mm, proximal/middle/distal)</translation>
    </message>
    <message>
        <source>标定日志</source>
        <translation>Calibration log</translation>
    </message>
    <message>
        <source>请先开流</source>
        <translation>Start streaming first</translation>
    </message>
    <message>
        <source>手指朝向</source>
        <translation>Finger heading</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>已开始%1对指标定</source>
        <translation>%1 pinch calibration started</translation>
    </message>
    <message>
        <source>已开始%1基础标定</source>
        <translation>%1 basic calibration started</translation>
    </message>
    <message>
        <source>请重新插好后</source>
        <translation>plug it in again</translation>
    </message>
    <message>
        <source>标定完成</source>
        <translation>Calibration complete</translation>
    </message>
    <message>
        <source>标定失败</source>
        <translation>Calibration failed</translation>
    </message>
    <message>
        <source>请先连接设备并开始运行</source>
        <translation>Connect a device and start first</translation>
    </message>
    <message>
        <source>当前未连接该手设备</source>
        <translation>No device of this hand is connected</translation>
    </message>
    <message>
        <source>当前没有进行中的标定</source>
        <translation>No calibration is running</translation>
    </message>
    <message>
        <source>未接入</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>无骨长数据</source>
        <translation>No bone length data</translation>
    </message>
    <message>
        <source>%1已恢复为默认骨长和线圈参数</source>
        <translation>%1 restored to the default bone lengths and coil parameters</translation>
    </message>
    <message>
        <source>恢复失败</source>
        <translation>Restore failed</translation>
    </message>
    <message>
        <source>%1骨长已保存并应用</source>
        <translation>%1 bone lengths saved and applied</translation>
    </message>
    <message>
        <source>应用失败</source>
        <translation>Apply failed</translation>
    </message>
    <message>
        <source>手模型页面</source>
        <translation>Hand model page</translation>
    </message>
    <message>
        <source>全身模型页面</source>
        <translation>Body model page</translation>
    </message>
    <message>
        <source>光照</source>
        <translation>Lighting</translation>
    </message>
    <message>
        <source>轨迹滤波</source>
        <translation>Trajectory filter</translation>
    </message>
    <message>
        <source>让位置和朝向更稳。画面、发送和保存都会跟着变。</source>
        <translation>Steadier position and orientation. The view, the stream and recordings all follow.</translation>
    </message>
    <message>
        <source>磁干扰检测灵敏度</source>
        <translation>Interference detection sensitivity</translation>
    </message>
    <message>
        <source>旁边有磁铁或电机时，选「较强」更容易发现干扰。</source>
        <translation>With magnets or motors nearby, “Strong” detects interference more readily.</translation>
    </message>
    <message>
        <source>较强</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>半身模式</source>
        <translation>Half-body mode</translation>
    </message>
    <message>
        <source>开启空间定位</source>
        <translation>Start spatial positioning</translation>
    </message>
    <message>
        <source>请先连接 PICO 数据。</source>
        <translation>Connect the PICO data first.</translation>
    </message>
    <message>
        <source>连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>已连接无数据</source>
        <translation>Connected, no data</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>关闭空间定位</source>
        <translation>Stop spatial positioning</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>部分连接已断开</source>
        <translation>Partly disconnected</translation>
    </message>
    <message>
        <source>标定数据按用户独立保存</source>
        <translation>Calibration data is kept per user</translation>
    </message>
    <message>
        <source>请先停止回放，再连接设备</source>
        <translation>Stop the playback before connecting a device</translation>
    </message>
    <message>
        <source>请先停止运行或回放，再修改配置</source>
        <translation>Stop the session or playback before changing the configuration</translation>
    </message>
    <message>
        <source>切换后自动使用该用户，下次启动继续使用</source>
        <translation>The chosen user is used at once and again at the next start</translation>
    </message>
    <message>
        <source>磁源在手腕系下的位置与姿态</source>
        <translation>Position and attitude of the source in the wrist frame</translation>
    </message>
    <message>
        <source>纯磁</source>
        <translation>Pure mag</translation>
    </message>
    <message>
        <source>整手调节</source>
        <translation>Whole hand</translation>
    </message>
    <message>
        <source>统一设置</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>应用震动</source>
        <translation>Apply vibration</translation>
    </message>
    <message>
        <source>取消震动</source>
        <translation>Stop vibration</translation>
    </message>
    <message>
        <source>待应用</source>
        <translation>Not applied yet</translation>
    </message>
    <message>
        <source>调整强度后点击“应用震动”。</source>
        <translation>Adjust the strengths, then click “Apply vibration”.</translation>
    </message>
    <message>
        <source>请先在“运行”中连接对应手套。</source>
        <translation>Connect this glove on the “Run” page first.</translation>
    </message>
    <message>
        <source>正在发送震动指令…</source>
        <translation>Sending the vibration command…</translation>
    </message>
    <message>
        <source>震动控制</source>
        <translation>Vibration control</translation>
    </message>
    <message>
        <source>分别设置每根手指的强度，或统一调整整只手。</source>
        <translation>Set the strength of each finger, or adjust the whole hand at once.</translation>
    </message>
    <message>
        <source>连接</source>
        <comment>connect button</comment>
        <translation>Connect</translation>
    </message>
    <message>
        <source>请先点击“开始”打开串口。硬件信息查询会复用已打开串口，不会重新开串口。</source>
        <translation>Click &quot;Start&quot; to open the serial port first. The hardware query reuses the open port and never opens it again.</translation>
    </message>
    <message>
        <source>正在查询设备信息，请稍候...</source>
        <translation>Querying device information, please wait...</translation>
    </message>
    <message>
        <source>查询中...</source>
        <translation>Querying...</translation>
    </message>
    <message>
        <source>[%1手硬件] 已刷新版本/SN/故障码信息</source>
        <translation>[%1 hand hardware] Versions, serial numbers and fault codes refreshed</translation>
    </message>
    <message>
        <source>查询失败</source>
        <translation>Query failed</translation>
    </message>
    <message>
        <source>硬件信息查询失败。</source>
        <translation>Hardware information query failed.</translation>
    </message>
    <message>
        <source>部分手查询失败：%1</source>
        <translation>Query failed for one hand: %1</translation>
    </message>
    <message>
        <source>硬件信息已更新。</source>
        <translation>Hardware information updated.</translation>
    </message>
    <message>
        <source>左手 %1</source>
        <translation>Left hand %1</translation>
    </message>
    <message>
        <source>右手 %1</source>
        <translation>Right hand %1</translation>
    </message>
    <message>
        <source>标定参数未导入</source>
        <translation>Calibration not imported</translation>
    </message>
    <message>
        <source>检测到以下模块标定参数未导入：%1。是否立即导入到4A0本地Flash？</source>
        <translation>The calibration of these modules has not been imported: %1. Import it into the 4A0&apos;s local flash now?</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>正在导入未同步的460标定参数...</source>
        <translation>Importing the unsynchronised 460 calibration...</translation>
    </message>
    <message>
        <source>串口被占用或已断开</source>
        <translation>The serial port is busy or disconnected</translation>
    </message>
    <message>
        <source>对应手未开流，无法导入标定参数，请先点击“开始”。</source>
        <translation>That hand is not streaming, so its calibration cannot be imported. Click &quot;Start&quot; first.</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>左右手</source>
        <translation>both hands</translation>
    </message>
    <message>
        <source>已启用，%1缺少小臂数据，无法发送</source>
        <translation>Enabled, but %1 has no forearm data: cannot send</translation>
    </message>
    <message>
        <source>Pico 等待</source>
        <translation>Pico waiting</translation>
    </message>
    <message>
        <source>通道 %1 的目标地址 %2 不是有效的 IP 地址，数据发往 127.0.0.1</source>
        <translation>Channel %1: the target address %2 is not a valid IP address; sending to 127.0.0.1</translation>
    </message>
    <message>
        <source>通道 %1 的目标地址不是有效的 IP 地址</source>
        <translation>Channel %1: the target address is not a valid IP address</translation>
    </message>
    <message>
        <source>串口传输已中断，未能确认数据流已停止</source>
        <translation>The serial transfer was aborted; the data stream stop is not confirmed</translation>
    </message>
    <message>
        <source>已请求停止，未能确认数据流已停止</source>
        <translation>A stop was requested; the data stream stop is not confirmed</translation>
    </message>
    <message>
        <source>无法打开帮助</source>
        <translation>Cannot open the help</translation>
    </message>
    <message>
        <source>没有找到可以打开帮助页面的浏览器。请在浏览器中打开下面的地址：</source>
        <translation>No web browser was found to open the help page. Open this address in a browser:</translation>
    </message>
    <message>
        <source>左手已连接，点击“获取信息”查询</source>
        <translation>Left hand connected; click “Get info” to query it</translation>
    </message>
    <message>
        <source>右手已连接，点击“获取信息”查询</source>
        <translation>Right hand connected; click “Get info” to query it</translation>
    </message>
    <message>
        <source>未配置固件升级参数，无法升级。</source>
        <translation>Firmware upgrade settings are not configured; no upgrade is possible.</translation>
    </message>
    <message>
        <source>这些参数随固件提供，请在本软件的设置中填写 %1 后重启。</source>
        <translation>They come with the firmware: set %1 in this program&apos;s settings, then restart it.</translation>
    </message>
    <message>
        <source>左手无数据</source>
        <translation>left hand: no data</translation>
    </message>
    <message>
        <source>右手无数据</source>
        <translation>right hand: no data</translation>
    </message>
    <message>
        <source>左手</source>
        <comment>battery pill</comment>
        <translation>Left</translation>
    </message>
    <message>
        <source>右手</source>
        <comment>battery pill</comment>
        <translation>Right</translation>
    </message>
    <message>
        <source>左手连接已断开</source>
        <translation>Left hand: connection lost</translation>
    </message>
    <message>
        <source>右手连接已断开</source>
        <translation>Right hand: connection lost</translation>
    </message>
    <message>
        <source>已取消。</source>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <source>手晃动太大，没采到稳定数据，请保持姿势后重录。</source>
        <translation>The hand moved too much and no steady data was captured. Hold the pose and record again.</translation>
    </message>
    <message>
        <source>录制太短或一直在动，没采到稳定数据，请重来。</source>
        <translation>The recording was too short or kept moving, so no steady data was captured. Please try again.</translation>
    </message>
    <message>
        <source>没采到稳定数据，请保持姿势后重录。</source>
        <translation>No steady data was captured. Hold the pose and record again.</translation>
    </message>
    <message>
        <source>反复握拳动作不够充分，没采到有效数据，请重来。</source>
        <translation>The repeated fists were not full enough, so no usable data was captured. Please try again.</translation>
    </message>
    <message>
        <source>手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。</source>
        <translation>The glove signal is incomplete (coil or orientation lost). Check how the glove is worn and record again.</translation>
    </message>
    <message>
        <source>请按顺序做完前面的动作再继续。</source>
        <translation>Finish the earlier steps in order before going on.</translation>
    </message>
    <message>
        <source>结果文件写失败，请检查磁盘后重试。</source>
        <translation>The result file could not be written. Check the disk and try again.</translation>
    </message>
    <message>
        <source>标定配置异常，请检查安装后重试。</source>
        <translation>The calibration configuration is faulty. Check the installation and try again.</translation>
    </message>
    <message>
        <source>录制文件读失败，请重录这一段。</source>
        <translation>The recording could not be read. Please record this step again.</translation>
    </message>
    <message>
        <source>对指姿态参考缺少基础录制，请先完成基础标定，或保留同目录的开掌、握拳、重复握拳和拇指录制后重试。</source>
        <translation>The pinch reference lacks the basic recordings. Complete the basic calibration first, or keep the open hand, fist, repeated fist and thumb recordings in the same folder and try again.</translation>
    </message>
    <message>
        <source>标定失败，请重录这一段再试。</source>
        <translation>Calibration failed. Please record this step again and retry.</translation>
    </message>
    <message>
        <source>这次没算出来，请重录这一段再试。</source>
        <translation>This could not be computed. Please record this step again and retry.</translation>
    </message>
    <message>
        <source>内部错误：标定未创建。</source>
        <translation>Internal error: the calibration was not created.</translation>
    </message>
    <message>
        <source>没读到版本，继续用原来的%1</source>
        <translation>Version not read; %1 carries on as before</translation>
    </message>
    <message>
        <source>更新清单超过 %1 字节。</source>
        <translation>The update manifest exceeds %1 bytes.</translation>
    </message>
    <message>
        <source>标定结果不被手部模型接受（数值超出手的合理范围），已保留原档案</source>
        <translation>The hand model does not accept the calibration result (a value lies outside what a hand can have); the previous profile was kept</translation>
    </message>
    <message>
        <source>输入的手部标定档案无法读取，请检查档案格式。</source>
        <translation>The hand calibration document given cannot be read. Please check its format.</translation>
    </message>
    <message>
        <source>标定结果超出手的合理范围，未写出。</source>
        <translation>The calibration result lies outside what a hand can have and was not written.</translation>
    </message>
    <message>
        <source>输入的手部标定档案有误，字段：</source>
        <translation>The hand calibration document given has a faulty field: </translation>
    </message>
    <message>
        <source>标定结果超出手的合理范围，未写出，字段：</source>
        <translation>The calibration result lies outside what a hand can have and was not written. Field: </translation>
    </message>
    <message>
        <source>%1 节长必须在 %2 mm 到 %3 mm 之间</source>
        <translation>%1 must lie between %2 mm and %3 mm</translation>
    </message>
    <message>
        <source>改动后的档案不被手部模型接受（数值超出手的合理范围），已保留原档案</source>
        <translation>The hand model does not accept the edited profile (a value lies outside what a hand can have); the previous profile was kept</translation>
    </message>
    <message>
        <source>%1 不是数字</source>
        <translation>%1 is not a number</translation>
    </message>
    <message>
        <source>近节(mcp_to_pip)</source>
        <translation>proximal segment (mcp_to_pip)</translation>
    </message>
    <message>
        <source>中节(pip_to_dip)</source>
        <translation>middle segment (pip_to_dip)</translation>
    </message>
    <message>
        <source>远节(dip_to_tip)</source>
        <translation>distal segment (dip_to_tip)</translation>
    </message>
    <message>
        <source>标定文档第 %1 行不是有效的 TOML：%2</source>
        <translation>Line %1 of the calibration document is not valid TOML: %2</translation>
    </message>
    <message>
        <source>标定文档第 %1 行嵌套超过 %2 层</source>
        <translation>Line %1 of the calibration document nests deeper than %2 levels</translation>
    </message>
</context>
</TS>
